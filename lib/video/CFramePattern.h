#ifndef LABELSPREAD_CFRAMEPATTERN_H
#define LABELSPREAD_CFRAMEPATTERN_H

#include <string>

// The image path of every frame of a video, as a printf pattern with one
// integer conversion: "clip_%04d.ppm" names frame 7 "clip_0007.ppm".
class CFramePattern {
public:
  // Takes aPattern when it holds exactly one conversion of the form
  // %[flags][width][.precision]d (also i, u, o, x, X; flags from "-+ #0";
  // width and precision at most 4 digits), with "%%" standing for "%" and no
  // other "%". Otherwise returns false with the reason in aWhy.
  bool set(const std::string& aPattern, std::string& aWhy);

  // The path of frame aFrame (not negative).
  std::string format(int aFrame) const;

  // True when the conversion lies in the directory part (before the last
  // "/"), so every frame has the same file name in its own directory.
  bool inDirectory() const { return mInDirectory; }
  // True when the conversion lies in the file ending (after the last "." of
  // the file name), so every frame has the same name before its ending.
  bool inEnding() const { return mInEnding; }

private:
  std::string mPattern;
  bool mInDirectory = false;
  bool mInEnding = false;
};

#endif
