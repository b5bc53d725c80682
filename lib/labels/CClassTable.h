#ifndef LABELSPREAD_CCLASSTABLE_H
#define LABELSPREAD_CCLASSTABLE_H

#include <string>
#include <vector>

#include "labels/StrokeColours.h"

// The classes of a data set (--classes FILE): one class a line,
//
//   INDEX NAME R G B      or      INDEX NAME #RRGGBB
//
// INDEX a whole number from 0 to 255 (the class's number in every result),
// NAME one word, the colour its strokes are drawn in. Blank lines and lines
// starting with "#" are skipped. Indices, names and colours are each
// unique. Stroke colours are matched to the table by snap(), by the rules of
// NStrokeColours: a class colour, or its blend with white as antialiased
// edges hold it, is that class; whitish colours are background.
class CClassTable {
public:
  struct Entry {
    int index = 0;
    std::string name;
    int red = 0, green = 0, blue = 0;
  };

  // A stroke colour within this distance (Euclidean, 0..255 per channel)
  // of a class colour, or of its blend with white that is at least half the
  // class colour, is that class: the blended edges of antialiased strokes,
  // slight colour noise.
  static constexpr int kSnapDistance = NStrokeColours::kTolerance;
  // snap() results other than an entry's position.
  static constexpr int kBackground = NStrokeColours::kBackground;
  static constexpr int kNearNone = NStrokeColours::kFitsNone;
  static constexpr int kNearTwo = NStrokeColours::kFitsTwo;

  // Reads the table file aPath; throws EFileError naming the file and line,
  // and for a table without a class unless aMayBeEmpty.
  static CClassTable read(const std::string& aPath, bool aMayBeEmpty = false);
  // The table from rows of fields (INDEX, NAME, then R G B or #RRGGBB);
  // aRowNames name the rows in messages ("line 3", "classes[2]"), aSource
  // the table. Throws EFileError.
  static CClassTable fromRows(const std::vector<std::vector<std::string>>& aRows,
                              const std::vector<std::string>& aRowNames, const std::string& aSource,
                              bool aMayBeEmpty = false);

  const std::vector<Entry>& entries() const { return mEntries; }
  // The entries in the order of the rows that give them, and those rows'
  // names ("line 3").
  const std::vector<Entry>& entriesInRowOrder() const { return mRowOrder; }
  const std::vector<std::string>& rowNames() const { return mRowNames; }
  // The class planes of a result: one per index from 0 to the largest.
  int planes() const { return mPlanes; }
  // The position in entries() of the class whose colour is aRed, aGreen,
  // aBlue exactly or, failing that, the one class it fits (NStrokeColours::
  // fit); kBackground, kNearNone or kNearTwo otherwise.
  int snap(int aRed, int aGreen, int aBlue) const;
  // The class colours in the order of entries().
  const std::vector<NStrokeColours::Colour>& colours() const { return mColours; }

private:
  std::vector<Entry> mEntries;  // ordered by index
  std::vector<Entry> mRowOrder;
  std::vector<std::string> mRowNames;
  std::vector<NStrokeColours::Colour> mColours;
  int mPlanes = 0;
};

#endif
