#ifndef COUTPUTFILE_H
#define COUTPUTFILE_H

#include <cstdio>
#include <string>
#include <vector>

// An output file written through a temporary file in the same folder that is
// renamed into place by commit(), so a failed or abandoned write leaves no
// partial file under the final name. A rename is durable: the file is
// synced before it and its folder after it.
//
// While an output set is open (COutputSet) commit() only syncs and closes
// the file: it waits under its temporary name until the set is committed,
// and then every file of the set is renamed into place at once, so the
// files under the final names always come from one run.
class COutputFile {
public:
  // Creates the temporary file; throws EFileError when it cannot be created.
  // aWhat names the file in messages ("cannot create WHAT NAME").
  explicit COutputFile(const std::string& aFilename, const char* aWhat = "file");
  // Removes the temporary file unless commit() succeeded.
  ~COutputFile();
  COutputFile(const COutputFile&) = delete;
  COutputFile& operator=(const COutputFile&) = delete;

  // The open temporary file (binary).
  FILE* file() const { return mFile; }
  // Flushes and closes the temporary file and renames it to the final name;
  // throws EFileError (and removes the temporary file) when any write failed.
  void commit();
  // Fails like commit(): for writers that notice a problem themselves.
  [[noreturn]] void fail(int aErrno);

  // mkstemp template of the temporary file for aFilename, in the same folder:
  // the name with ".tmpXXXXXX" appended, its last part shortened where needed
  // so that the template fits wherever the final name fits.
  static std::string temporaryTemplate(const std::string& aFilename);
  // Removes every file of aFilename's folder that the template of aFilename
  // could have made: what a writer ended by SIGKILL leaves behind.
  static void removeTemporaries(const std::string& aFilename);

  // A write beyond the file-size limit (ulimit -f) then fails with an error
  // like any other failed write, instead of ending the process by SIGXFSZ
  // with the temporary file left behind.
  static void reportSizeLimitAsError();
  // SIGINT, SIGTERM and SIGHUP (unless the process was started with them
  // ignored) remove the temporary files of every COutputFile still open or
  // waiting in a set, print "Stopped by SIGINT" (SIGTERM, SIGHUP) on
  // standard error and end the process with status 128 + the signal (130,
  // 143, 129), as a shell reports it.
  static void stopCleanlyOnSignals();
  // Both of the above: each program calls it first.
  static void setUpProcess();

  // Makes the folder aPath (without a final "/"), and with aParents the
  // folders above it that are missing; an existing folder is fine. Throws
  // EFileError naming it as aWhat ("output folder") when it cannot be made
  // or is not a folder.
  static void createFolder(const std::string& aPath, bool aParents, const std::string& aWhat);

  // The signals stopCleanlyOnSignals takes, and their names.
  static const int kStopSignals[3];
  static const char* stopSignalName(int aSignal);

  // A fault placed for tests, counted over the files of an output set:
  // kPauseAfter stops the process (SIGSTOP) once aCount files wait, before
  // the next one is written; kFailRename makes the aCount-th rename of the
  // set fail.
  // kKillAtRename ends the process by SIGKILL before the aCount-th rename.
  enum Fault { kNoFault, kPauseAfter, kFailRename, kKillAtRename };
  static void placeFault(Fault aFault, int aCount);

private:

  std::string mName;
  std::string mWhat;
  std::string mTemporary;
  FILE* mFile = nullptr;
  int mSlot = -1;  // entry of the temporary file in the list the signal handler removes
  bool mDone = false;

  void releaseSlot();
};

// The files a run writes, as one set: see COutputFile. At most one set is
// open at a time (a second one fails).
class COutputSet {
public:
  COutputSet();
  // Removes the files still waiting unless commit() succeeded.
  ~COutputSet();
  COutputSet(const COutputSet&) = delete;
  COutputSet& operator=(const COutputSet&) = delete;

  // The waiting files: final name and temporary name, in the order written.
  std::vector<std::pair<std::string, std::string>> waiting() const;
  // Renames every waiting file into place, in the order written, with the
  // stop signals held back meanwhile, and syncs the folders. When a rename
  // fails, the files renamed before it are put back as they were (an earlier
  // file under the name comes back) and EFileError is thrown.
  //
  // With aJournal (a path in the folder of every waiting file), the renames
  // are first written to that journal, which is removed once they are all
  // done: a process ended meanwhile (SIGKILL, the out-of-memory killer)
  // leaves a journal from which finishJournal completes the set.
  void commit(const std::string& aJournal = "");

  // Completes the renames of the journal aJournal that a process ended
  // while committing a set left, and removes the earlier files it kept and
  // the journal. The journal is outside input: it may only name, in its own
  // folder, final names among aFinals (base names) and the temporary names
  // COutputFile makes for them. Returns false (with aProblem set, the
  // journal left alone) when it names anything else or a rename fails; true
  // when there was no journal or it was finished.
  static bool finishJournal(const std::string& aJournal, const std::vector<std::string>& aFinals,
                            std::string& aProblem);
};

#endif
