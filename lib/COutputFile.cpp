/*
 * Writes files so that a name changes only once its contents are complete: data goes to a
 * temporary file in the same folder, which commit syncs and renames. While an output set is open,
 * commit queues the file instead, and the set later renames the whole queue, undoing the renames
 * when one fails. A journal written before those renames lets a later run finish them if the
 * process dies midway. A global table of temporary paths lets the signal handler remove them, so a
 * path has to stay listed until its file is renamed or unlinked.
 */
#include "COutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "EFileError.h"

namespace {

// The temporary files that are open, for the signal handler: an entry is
// claimed (kFilling), given its path and marked kHeld before mkstemp fills
// in the name, so no moment exists at which a created file is not listed;
// it is freed once the file is renamed or removed. Writers on several
// threads claim entries by compare-and-swap; with every entry taken a file
// is simply not listed (a stop may then leave it behind).
enum SlotState { kFree = 0, kFilling = 1, kHeld = 2 };
const int kSlots = 64;
struct TemporarySlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
TemporarySlot gTemporaries[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slot states");

// Returns the index of the entry now holding aTemplate, or -1 when the path does not fit or every
// entry is taken; the caller then lets mkstemp work on its own string. kHeld is stored after the
// copy, so the handler does not unlink a half-written path.
int claimSlot(const std::string& aTemplate) {
  if (aTemplate.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; i++) {
    int expected = kFree;
    if (!gTemporaries[i].state.compare_exchange_strong(expected, kFilling)) continue;
    memcpy(gTemporaries[i].path, aTemplate.c_str(), aTemplate.size() + 1);
    gTemporaries[i].state.store(kHeld);
    return i;
  }
  return -1;
}

void writeAll(const char* aText) {
  size_t left = strlen(aText);
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, aText, left);
    if (n <= 0) return;
    aText += n;
    left -= (size_t)n;
  }
}

// While an output set is renamed into place a stop signal waits (on any
// thread) until the set is complete.
std::atomic<int> gRenaming{0};
// The last stop signal that came during the renames, 0 for none; COutputSet::commit acts on it
// afterwards.
std::atomic<int> gHeldSignal{0};

// Only async-signal-safe calls: unlink, write, _exit.
extern "C" void stopOnSignal(int aSignal) {
  if (gRenaming.load() != 0) {
    gHeldSignal.store(aSignal);
    return;
  }
  for (TemporarySlot& slot : gTemporaries)
    if (slot.state.load() == kHeld) unlink(slot.path);
  writeAll("Stopped by ");
  writeAll(COutputFile::stopSignalName(aSignal));
  writeAll("\n");
  // SIGINT, number 2, gives exit status 130, as shells report it. _exit skips destructors and exit
  // handlers, which must not run inside a signal handler.
  _exit(128 + aSignal);
}

// The open output set: the files that wait for it, in the order written.
std::mutex gSetLock;
bool gSetOpen = false;
struct WaitingFile {
  std::string temporary, name, what;
  int slot;
};
std::vector<WaitingFile> gWaiting;

// A fault to provoke on purpose; gFaultCount is the file, counted from 1, at which it strikes.
COutputFile::Fault gFault = COutputFile::kNoFault;
int gFaultCount = 0;

std::string folderOf(const std::string& aPath) {
  const size_t slash = aPath.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : aPath.substr(0, slash);
}

// Makes the renames into the folder of aPath durable. A file system that
// cannot sync a folder has nothing to sync.
void syncFolder(const std::string& aPath) {
  const int fd = open(folderOf(aPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void freeSlot(int aSlot) {
  if (aSlot >= 0) gTemporaries[aSlot].state.store(kFree);
}

// Unlinks before freeing the slot: the other way round, a stop in between would leave the file
// behind. Starting at aFrom lets a failed rename skip the entries whose temporary files are
// already renamed.
void removeWaiting(std::vector<WaitingFile>& aFiles, size_t aFrom) {
  for (size_t i = aFrom; i < aFiles.size(); i++) {
    unlink(aFiles[i].temporary.c_str());
    freeSlot(aFiles[i].slot);
  }
}

// An earlier file under aName, linked to a temporary name of its own while
// the set is renamed; "" when there is none (or the file system has no
// links: a failed set then cannot bring it back).
std::string keepEarlier(const std::string& aName) {
  std::string kept = COutputFile::temporaryTemplate(aName);
  const int fd = mkstemp(&kept[0]);
  if (fd < 0) return "";
  close(fd);
  // link does not replace an existing file, so the placeholder with which mkstemp found an unused
  // name has to go first.
  unlink(kept.c_str());
  return link(aName.c_str(), kept.c_str()) == 0 ? kept : "";
}

// Renames every file of aFiles into place in order; when one fails, puts
// back what was renamed before it and throws EFileError.
void renameSet(std::vector<WaitingFile>& aFiles) {
  std::vector<std::string> earlier(aFiles.size());
  size_t done = 0;
  int err = 0;
  for (; done < aFiles.size() && err == 0; done++) {
    earlier[done] = keepEarlier(aFiles[done].name);
    if (gFault == COutputFile::kKillAtRename && (int)done + 1 == gFaultCount) kill(getpid(), SIGKILL);
    if (gFault == COutputFile::kFailRename && (int)done + 1 == gFaultCount)
      err = EIO;
    else if (rename(aFiles[done].temporary.c_str(), aFiles[done].name.c_str()) != 0)
      err = errno;
    if (err != 0) break;
  }
  if (err != 0) {
    // With three files and the second failing, done is 1: the spare link of file 1 is dropped,
    // file 0 gets its earlier version back or is removed if none was kept, and the temporaries of
    // files 1 and 2 are deleted.
    if (!earlier[done].empty()) unlink(earlier[done].c_str());
    for (size_t i = 0; i < done; i++) {
      if (!earlier[i].empty())
        rename(earlier[i].c_str(), aFiles[i].name.c_str());
      else
        unlink(aFiles[i].name.c_str());
      freeSlot(aFiles[i].slot);
    }
    removeWaiting(aFiles, done);
    for (const WaitingFile& f : aFiles) syncFolder(f.name);
    const WaitingFile& failed = aFiles[done];
    throw EFileError("cannot write " + failed.what + " " + failed.name + ": " + strerror(err));
  }
  for (size_t i = 0; i < aFiles.size(); i++) {
    if (!earlier[i].empty()) unlink(earlier[i].c_str());
    freeSlot(aFiles[i].slot);
  }
  std::string synced;
  for (const WaitingFile& f : aFiles)
    if (folderOf(f.name) != synced) {
      syncFolder(f.name);
      synced = folderOf(f.name);
    }
}

}  // namespace

const int COutputFile::kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

const char* COutputFile::stopSignalName(int aSignal) {
  return aSignal == SIGINT ? "SIGINT" : aSignal == SIGHUP ? "SIGHUP" : "SIGTERM";
}

void COutputFile::placeFault(Fault aFault, int aCount) {
  gFault = aFault;
  gFaultCount = aCount;
}

// mkstemp fills in the name directly in the slot, where the handler finds it at once; mTemporary
// then gets a copy. A constructor that throws runs no destructor of its class, so both failure
// paths clean up for themselves.
COutputFile::COutputFile(const std::string& aFilename, const char* aWhat)
    : mName(aFilename), mWhat(aWhat), mTemporary(temporaryTemplate(aFilename)) {
  mSlot = claimSlot(mTemporary);
  char* name = mSlot >= 0 ? gTemporaries[mSlot].path : &mTemporary[0];
  const int fd = mkstemp(name);
  const int createErr = errno;
  mTemporary = name;
  if (fd < 0) {
    releaseSlot();
    mDone = true;
    throw EFileError("cannot create " + mWhat + " " + mName + ": " + strerror(createErr));
  }
  // umask returns the old mask only while setting a new one, hence the second call to restore it.
  // mkstemp creates the file for its owner alone; with a mask of 022 the mode becomes 0666 & ~022
  // = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  mFile = fdopen(fd, "wb");
  if (mFile == nullptr) {
    const int err = errno;
    close(fd);
    unlink(mTemporary.c_str());
    releaseSlot();
    mDone = true;
    throw EFileError("cannot create " + mWhat + " " + mName + ": " + strerror(err));
  }
}

// A file neither committed nor failed is dropped, so leaving the scope early, as by an exception,
// keeps the earlier file under the name.
COutputFile::~COutputFile() {
  if (mDone) return;
  if (mFile != nullptr) fclose(mFile);
  unlink(mTemporary.c_str());
  releaseSlot();
}

void COutputFile::releaseSlot() {
  if (mSlot < 0) return;
  gTemporaries[mSlot].state.store(kFree);
  mSlot = -1;
}

void COutputFile::fail(int aErrno) {
  if (mFile != nullptr) fclose(mFile);
  mFile = nullptr;
  unlink(mTemporary.c_str());
  releaseSlot();
  mDone = true;
  throw EFileError("cannot write " + mWhat + " " + mName + ": " + strerror(aErrno));
}

void COutputFile::commit() {
  int err = 0;
  if (ferror(mFile) || fflush(mFile) != 0) err = errno != 0 ? errno : EIO;
  // The data is on the disk before the name points to it.
  if (err == 0 && fsync(fileno(mFile)) != 0 && errno != EINVAL) err = errno;
  if (fclose(mFile) != 0 && err == 0) err = errno;
  // Cleared before fail, which would otherwise close the stream a second time.
  mFile = nullptr;
  if (err != 0) fail(err);
  size_t waiting = 0;
  {
    std::lock_guard<std::mutex> lock(gSetLock);
    // An open set takes over the temporary file and its slot: mSlot = -1 and mDone stop this
    // object from freeing the one or deleting the other.
    if (gSetOpen) {
      gWaiting.push_back({mTemporary, mName, mWhat, mSlot});
      waiting = gWaiting.size();
      mSlot = -1;
      mDone = true;
    }
  }
  if (waiting > 0) {
    if (gFault == kPauseAfter && (int)waiting == gFaultCount) raise(SIGSTOP);
    return;
  }
  if (rename(mTemporary.c_str(), mName.c_str()) != 0) fail(errno);
  syncFolder(mName);
  releaseSlot();
  mDone = true;
}

// The folder is kept, so that the later rename stays within it. The base name is cut where needed:
// with a limit of 255, a name of 250 bytes keeps 245 before the suffix of 10. It is cut further
// when the path with its terminator would not fit into PATH_MAX, the size of a slot.
std::string COutputFile::temporaryTemplate(const std::string& aFilename) {
  const std::string suffix = ".tmpXXXXXX";
  const size_t slash = aFilename.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : aFilename.substr(0, slash + 1);
  const std::string base = aFilename.substr(dir.size());
  long nameMax = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  long keep = (long)base.size();
  if (keep + (long)suffix.size() > nameMax) keep = nameMax - (long)suffix.size();
  if ((long)dir.size() + keep + (long)suffix.size() > PATH_MAX - 1) keep = PATH_MAX - 1 - (long)suffix.size() - (long)dir.size();
  if (keep < 0) keep = 0;
  return dir + base.substr(0, (size_t)keep) + suffix;
}

// For out.npy this removes out.npy.tmpa1B2c3 but not out.npy.tmp-12345, because of the dash. It
// cannot tell a leftover from a temporary file still being written, or from an earlier file kept
// by keepEarlier, so it must not run while aFilename is being written.
void COutputFile::removeTemporaries(const std::string& aFilename) {
  const std::string tmpl = temporaryTemplate(aFilename);
  const size_t slash = tmpl.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : tmpl.substr(0, slash + 1);
  const std::string pattern = tmpl.substr(dir.size());
  const size_t fixed = pattern.size() - 6;  // the six X that mkstemp replaces
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name.size() != pattern.size() || name.compare(0, fixed, pattern, 0, fixed) != 0) continue;
    bool generated = true;
    for (size_t i = fixed; i < name.size(); i++)
      generated = generated && ((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= 'A' && name[i] <= 'Z') ||
                                (name[i] >= '0' && name[i] <= '9'));
    if (generated) unlink((dir + name).c_str());
  }
  closedir(d);
}

// By default SIGXFSZ ends the process at the file size limit; when it is ignored, the write fails
// with EFBIG and can be reported like other errors.
void COutputFile::reportSizeLimitAsError() { signal(SIGXFSZ, SIG_IGN); }

void COutputFile::stopCleanlyOnSignals() {
  for (const int sig : kStopSignals) {
    struct sigaction old;
    // A signal the process was started with ignored (a shell's background
    // job, nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = stopOnSignal;
    sigemptyset(&action.sa_mask);
    for (const int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
    sigaction(sig, &action, nullptr);
  }
}

void COutputFile::setUpProcess() {
  reportSizeLimitAsError();
  stopCleanlyOnSignals();
}

// Folders that exist are accepted. For /a/b/c with aParents the loop makes /a and /a/b, and the
// mkdir after it /a/b/c; the search starts at 1 to pass over the leading slash.
void COutputFile::createFolder(const std::string& aPath, bool aParents, const std::string& aWhat) {
  // With aParents every folder on the way is made in turn, from the top.
  for (size_t slash = aParents ? aPath.find('/', 1) : std::string::npos; slash != std::string::npos;
       slash = aPath.find('/', slash + 1)) {
    const std::string above = aPath.substr(0, slash);
    if (mkdir(above.c_str(), 0777) != 0 && errno != EEXIST)
      throw EFileError("cannot create " + aWhat + " " + aPath + ": " + above + ": " + strerror(errno));
  }
  if (mkdir(aPath.c_str(), 0777) != 0 && errno != EEXIST)
    throw EFileError("cannot create " + aWhat + " " + aPath + ": " + strerror(errno));
  // EEXIST also comes when a plain file has that name, so the type is checked; stat follows a
  // symbolic link to a folder.
  struct stat st;
  if (stat(aPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EFileError(aWhat + " " + aPath + " is not a directory");
}

COutputSet::COutputSet() {
  std::lock_guard<std::mutex> lock(gSetLock);
  if (gSetOpen) throw std::logic_error("an output set is already open");
  gSetOpen = true;
}

// After commit the queue has been swapped out and is empty here; without one, the waiting
// temporary files are deleted and the files under the final names stay as they were.
COutputSet::~COutputSet() {
  std::lock_guard<std::mutex> lock(gSetLock);
  removeWaiting(gWaiting, 0);
  gWaiting.clear();
  gSetOpen = false;
}

std::vector<std::pair<std::string, std::string>> COutputSet::waiting() const {
  std::lock_guard<std::mutex> lock(gSetLock);
  std::vector<std::pair<std::string, std::string>> files;
  for (const WaitingFile& f : gWaiting) files.push_back({f.name, f.temporary});
  return files;
}

namespace {

const char* const kJournalHeader = "labelspread rename journal 1";
const size_t kMaxJournal = 64 * 1024;

std::string baseOf(const std::string& aPath) {
  const size_t slash = aPath.rfind('/');
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

bool writeWhole(int aFd, const std::string& aText) {
  size_t done = 0;
  while (done < aText.size()) {
    const ssize_t n = write(aFd, aText.data() + done, aText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

// Writes the journal of aFiles durably (a file beside it renamed into
// place); "" or the error.
std::string writeJournal(const std::string& aJournal, const std::vector<WaitingFile>& aFiles) {
  std::string text = std::string(kJournalHeader) + "\n";
  for (const WaitingFile& f : aFiles) {
    // Only base names are stored, so a file in another folder could not be found again from the
    // journal.
    if (folderOf(f.name) != folderOf(aJournal)) return "not all files are in the folder of " + aJournal;
    text += baseOf(f.temporary) + "\t" + baseOf(f.name) + "\n";
  }
  // Renaming the finished .part file makes the journal appear whole or not at all; the folder is
  // synced before the first rename of the set begins.
  const std::string part = aJournal + ".part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return strerror(errno);
  const bool ok = writeWhole(fd, text) && fsync(fd) == 0;
  const int err = errno;
  close(fd);
  if (!ok || rename(part.c_str(), aJournal.c_str()) != 0) {
    const int renameErr = ok ? errno : err;
    unlink(part.c_str());
    return strerror(renameErr);
  }
  syncFolder(aJournal);
  return "";
}

bool plainName(const std::string& aName) {
  return !aName.empty() && aName != "." && aName != ".." && aName.find('/') == std::string::npos &&
         aName.find('\0') == std::string::npos;
}

}  // namespace

// Closes the set first, so that a file committed from now on is renamed on its own.
void COutputSet::commit(const std::string& aJournal) {
  std::vector<WaitingFile> files;
  {
    std::lock_guard<std::mutex> lock(gSetLock);
    files.swap(gWaiting);
    gSetOpen = false;
  }
  if (!aJournal.empty()) {
    const std::string problem = writeJournal(aJournal, files);
    if (!problem.empty()) {
      removeWaiting(files, 0);
      throw EFileError("cannot write the rename journal " + aJournal + ": " + problem);
    }
  }
  // From here on a stop has to wait: the handler would delete temporaries that are not yet renamed
  // and leave the set half replaced.
  gRenaming.store(1);
  try {
    renameSet(files);
  } catch (...) {
    // renameSet has already undone its work and deleted the temporaries, so the journal has
    // nothing left to finish.
    if (!aJournal.empty()) unlink(aJournal.c_str());
    gRenaming.store(0);
    if (const int sig = gHeldSignal.exchange(0)) stopOnSignal(sig);
    throw;
  }
  if (!aJournal.empty()) {
    unlink(aJournal.c_str());
    syncFolder(aJournal);
  }
  // Cleared before the held signal is fetched: a signal after this line stops the process
  // directly, and one before it is found by the exchange. In the other order, one arriving in
  // between would be stored and not acted on.
  gRenaming.store(0);
  if (const int sig = gHeldSignal.exchange(0)) stopOnSignal(sig);
}

// Returns true when there is no journal or its renames are done, false with the reason in aProblem
// when it is refused. All lines are checked before the first rename, so a malformed one changes no
// file. Temporaries that are gone count as renamed, which lets an interrupted call be repeated.
bool COutputSet::finishJournal(const std::string& aJournal, const std::vector<std::string>& aFinals,
                               std::string& aProblem) {
  aProblem.clear();
  struct stat st;
  if (lstat(aJournal.c_str(), &st) != 0) return true;
  auto refuse = [&](const std::string& aWhy) {
    aProblem = "the rename journal " + aJournal + " is refused: " + aWhy;
    return false;
  };
  if (!S_ISREG(st.st_mode)) return refuse("it is no plain file");
  if ((size_t)st.st_size > kMaxJournal) return refuse("it is longer than " + std::to_string(kMaxJournal) + " bytes");
  FILE* in = fopen(aJournal.c_str(), "rb");
  if (in == nullptr) return refuse(strerror(errno));
  std::string text(kMaxJournal + 1, '\0');
  text.resize(fread(&text[0], 1, text.size(), in));
  fclose(in);
  const std::string folder = folderOf(aJournal) + "/";
  std::vector<std::pair<std::string, std::string>> renames;
  size_t at = 0;
  bool header = true;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return refuse("its last line is cut short");
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (header) {
      if (line != kJournalHeader) return refuse("it does not start with \"" + std::string(kJournalHeader) + "\"");
      header = false;
      continue;
    }
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return refuse("a line is not TEMPORARY<tab>NAME");
    const std::string temporary = line.substr(0, tab), name = line.substr(tab + 1);
    if (!plainName(temporary) || !plainName(name) ||
        std::find(aFinals.begin(), aFinals.end(), name) == aFinals.end())
      return refuse("it names a file that is not one of the set's");
    // All but the six characters chosen by mkstemp must match: for out.npy, 17 characters
    // beginning with out.npy.tmp.
    const std::string tmpl = baseOf(COutputFile::temporaryTemplate(folder + name));
    if (temporary.size() != tmpl.size() || temporary.compare(0, tmpl.size() - 6, tmpl, 0, tmpl.size() - 6) != 0)
      return refuse("it names " + temporary + ", which is no temporary file of " + name);
    renames.push_back({temporary, name});
  }
  if (header) return refuse("it is empty");
  for (const auto& r : renames) {
    const std::string source = folder + r.first;
    if (lstat(source.c_str(), &st) != 0) continue;  // renamed before the process ended
    if (!S_ISREG(st.st_mode)) return refuse(r.first + " is no plain file");
    if (rename(source.c_str(), (folder + r.second).c_str()) != 0)
      return refuse("cannot rename " + r.first + " to " + r.second + ": " + strerror(errno));
  }
  // The earlier files the set kept while it was renamed.
  for (const auto& r : renames) COutputFile::removeTemporaries(folder + r.second);
  // Syncs the renames before the journal goes, as a crash could otherwise lose both; the second
  // sync makes the removal itself durable.
  syncFolder(aJournal);
  unlink(aJournal.c_str());
  syncFolder(aJournal);
  return true;
}
