/*
 * Turns rows of text into a table of classes. read() loads a file, cuts it into lines and words
 * and passes them to fromRows(), which checks the content of each row, so rows from any source
 * meet the same rules. fromRows() then sorts the entries by index and derives the plane count and
 * the colour list from that order, on which snap() relies.
 */
#include "labels/CClassTable.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "internal/CInputFile.h"
#include "CUtility.h"
#include "EFileError.h"
#include "NText.h"

namespace {

// A table of 256 classes is a few kilobytes; a longer file is not one.
const long kMaxTableBytes = 1 << 20;

bool wholeNumber(const std::string& aText, int aMax, int& aValue) {
  // At most three digits reach stoi, so it cannot overflow; "007" is accepted as 7.
  if (aText.empty() || aText.size() > 3 || !NText::isWholeNumber(aText)) return false;
  aValue = std::stoi(aText);
  return aValue <= aMax;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The colour fields of a row (R G B or #RRGGBB); false when they are not one.
bool colour(const std::vector<std::string>& aFields, CClassTable::Entry& aEntry) {
  if (aFields.size() == 3) {
    if (aFields[2].size() != 7 || aFields[2][0] != '#') return false;
    int c[6];
    for (int i = 0; i < 6; i++)
      if ((c[i] = hexDigit(aFields[2][i + 1])) < 0) return false;
    // Two hex digits make a channel: "#1A2B3C" gives red 1 * 16 + 10 = 26.
    aEntry.red = c[0] * 16 + c[1];
    aEntry.green = c[2] * 16 + c[3];
    aEntry.blue = c[4] * 16 + c[5];
    return true;
  }
  return aFields.size() == 5 && wholeNumber(aFields[2], 255, aEntry.red) &&
         wholeNumber(aFields[3], 255, aEntry.green) && wholeNumber(aFields[4], 255, aEntry.blue);
}

// Splits at blanks, tabs and carriage returns; the last keeps a CRLF line end out of the final
// word.
std::vector<std::string> fields(const std::string& aLine) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < aLine.size()) {
    while (i < aLine.size() && (aLine[i] == ' ' || aLine[i] == '\t' || aLine[i] == '\r')) i++;
    const size_t start = i;
    while (i < aLine.size() && aLine[i] != ' ' && aLine[i] != '\t' && aLine[i] != '\r') i++;
    // Trailing blanks leave an empty word here, which is dropped.
    if (i > start) out.push_back(aLine.substr(start, i - start));
  }
  return out;
}

}  // namespace

CClassTable CClassTable::read(const std::string& aPath, bool aMayBeEmpty) {
  const std::string name = NText::printable(aPath);
  FILE* f = CInputFile::open(aPath.c_str());
  if (f == nullptr) throw EFileError("cannot open class table " + name);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0 && (long)text.size() <= kMaxTableBytes) text.append(buffer, n);
  // Asked before fclose, after which f may no longer be used. A directory can open for reading and
  // fail only at the first fread.
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) throw EFileError("cannot read class table " + name + " (is it a directory?)");
  if ((long)text.size() > kMaxTableBytes)
    throw EFileError("class table " + name + " is longer than " + std::to_string(kMaxTableBytes) +
                     " bytes; it is not a table of classes");
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> rowNames;
  // A byte-order mark, as some editors write it, is no part of the table.
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // Counts blank and comment lines too, so that the number in a message is the line's number in
  // the file.
  for (int line = 1; start <= text.size(); line++) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string> f = fields(text.substr(start, end - start));
    // Only a first word starting with "#" makes a comment; the "#RRGGBB" of a class row is its
    // third.
    if (!f.empty() && f[0][0] != '#') {
      rows.push_back(f);
      rowNames.push_back("line " + std::to_string(line));
    }
    start = end + 1;
  }
  return fromRows(rows, rowNames, "class table " + name, aMayBeEmpty);
}

// aRowNames must hold a name for each row, at the same position.
CClassTable CClassTable::fromRows(const std::vector<std::vector<std::string>>& aRows,
                                  const std::vector<std::string>& aRowNames, const std::string& aSource,
                                  bool aMayBeEmpty) {
  CClassTable table;
  std::set<int> indices, colours;
  std::set<std::string> names;
  for (size_t i = 0; i < aRows.size(); i++) {
    const std::vector<std::string>& f = aRows[i];
    const std::string where = aSource + ", " + aRowNames[i] + ": ";
    Entry e;
    // The field count is tested first, because the calls after it read f[0] and f[2].
    if (f.size() < 3 || !wholeNumber(f[0], 255, e.index) || !colour(f, e))
      throw EFileError(where + "\"" + NText::printable(f.empty() ? "" : f[0]) +
                       " ...\" is not INDEX NAME R G B or INDEX NAME #RRGGBB (INDEX 0 to 255, R G B 0 to 255)");
    e.name = f[1];
    // Compared as numbers, so "7" and "007" are the same index.
    if (!indices.insert(e.index).second) throw EFileError(where + "index " + f[0] + " is given twice");
    if (!names.insert(e.name).second)
      throw EFileError(where + "name " + NText::printable(e.name) + " is given twice");
    // Packs the three channels into one key, unique for each colour: 255, 128, 0 becomes 0xFF8000.
    if (!colours.insert(e.red << 16 | e.green << 8 | e.blue).second)
      throw EFileError(where + "the colour of " + NText::printable(e.name) +
                       " is another class's colour; strokes could not tell them apart");
    table.mEntries.push_back(e);
  }
  if (table.mEntries.empty()) {
    if (aMayBeEmpty) return table;
    throw EFileError(aSource + " holds no class");
  }
  // Copied before the sort, so that entry i still belongs to row name i.
  table.mRowOrder = table.mEntries;
  table.mRowNames = aRowNames;
  std::sort(table.mEntries.begin(), table.mEntries.end(),
            [](const Entry& a, const Entry& b) { return a.index < b.index; });
  // The last entry has the largest index after the sort: indices 0, 3 and 7 give 8 planes for 3
  // classes.
  table.mPlanes = table.mEntries.back().index + 1;
  // Filled after the sort, so that a position in mColours is the same position in mEntries.
  for (const Entry& e : table.mEntries) table.mColours.push_back({e.red, e.green, e.blue});
  return table;
}

int CClassTable::snap(int aRed, int aGreen, int aBlue) const {
  return NStrokeColours::fit({aRed, aGreen, aBlue}, mColours);
}
