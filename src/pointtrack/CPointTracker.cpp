/*
 * Follows a grid of points from frame to frame by optical flow and writes them as labelled tracks.
 * A run calls start once, step for each further frame and finish at the end, and only then can the
 * writer's commit produce the file. Each step moves or ends the tracks, lets labels spread between
 * neighbours when following() holds, and starts new tracks in empty grid cells. Ended tracks go to
 * a shared CTrackWriter, which collects them in temporary files. CLabelColours supplies labels by
 * colour where no labelled track is near. CCarriedLabels works apart from the tracks and pulls a
 * whole label image along the backward flow.
 */
#include "CPointTracker.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "CImageFile.h"
#include "COutputFile.h"
#include "EFileError.h"
#include "Palette.h"

// The track file begins with the number of tracks, known only at the end, so the finished tracks
// wait as text in mBody. mSpill takes full blocks of raw points, which keeps long running tracks
// out of memory.
CTrackWriter::CTrackWriter() {
  mBody = tmpfile();
  mSpill = mBody ? tmpfile() : nullptr;
  if (!mBody || !mSpill)
    throw EFileError(std::string("cannot create a temporary file for the tracks: ") + strerror(errno));
}

CTrackWriter::~CTrackWriter() {
  if (mBody) fclose(mBody);
  if (mSpill) fclose(mSpill);
}

// Appends one full block of kBlock points and returns its offset, by which add() finds it again.
// The seek is needed every time: add() moves the position of the same stream, and C requires a
// seek between reading and writing.
long long CTrackWriter::spill(const float* aXY) {
  const long long at = mSpillEnd;
  if (fseeko(mSpill, at, SEEK_SET) != 0 || fwrite(aXY, sizeof(float), 2 * kBlock, mSpill) != (size_t)(2 * kBlock))
    throw EFileError(std::string("cannot write the tracks to a temporary file: ") + strerror(errno));
  mSpillEnd += (long long)sizeof(float) * 2 * kBlock;
  return at;
}

// Joins the spilled blocks, in the order they were written, with the aCount points still in
// memory, and writes the track as text. aFirstFrame is the frame of the first point tracked, which
// for a backward track is its latest frame.
void CTrackWriter::add(int aLabel, int aFirstFrame, const std::vector<long long>& aSpilled, const float* aXY,
                       int aCount, bool aBackward) {
  const int total = (int)aSpilled.size() * kBlock + aCount;
  fprintf(mBody, "%d %d\n", aLabel, total);
  std::vector<float> points;
  points.reserve(2 * (size_t)total);
  std::vector<float> block(2 * kBlock);
  for (long long at : aSpilled) {
    if (fseeko(mSpill, at, SEEK_SET) != 0 || fread(block.data(), sizeof(float), 2 * kBlock, mSpill) != block.size())
      throw EFileError(std::string("cannot read the tracks back from a temporary file: ") + strerror(errno));
    points.insert(points.end(), block.begin(), block.end());
  }
  points.insert(points.end(), aXY, aXY + 2 * (size_t)aCount);
  // Tracks are written in rising frame order. A backward track of 4 points begun at frame 10 gets
  // first = 7: its last point is written first, as frame 7, and its starting point last, as frame
  // 10.
  const int first = aBackward ? aFirstFrame - (total - 1) : aFirstFrame;
  for (int k = 0; k < total; k++) {
    const int at = aBackward ? total - 1 - k : k;
    // Inside the tracker a pixel's centre has whole coordinates; in the file it lies at + 0.5, so
    // truncating a written position gives the pixel.
    fprintf(mBody, "%.3f %.3f %d\n", points[2 * at] + 0.5f, points[2 * at + 1] + 0.5f, first + k);
  }
  mCount++;
}

// The flush comes before the header, so that buffered text that could not be written stops the run
// before the output file is opened. Tracks still running are not included: they must have been
// ended first.
void CTrackWriter::commit(const std::string& aFilename, int aLength) {
  if (fflush(mBody) != 0 || ferror(mBody))
    throw EFileError(std::string("cannot write the tracks to a temporary file: ") + strerror(errno));
  COutputFile out(aFilename, "track file");
  FILE* file = out.file();
  fprintf(file, "%d\n%lld\n", aLength, mCount);
  rewind(mBody);
  char buffer[1 << 16];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), mBody)) > 0)
    if (fwrite(buffer, 1, got, file) != got) out.fail(errno);
  // fread returns 0 both at the end and on an error; without this test a failed read would pass
  // for a shorter, complete file.
  if (ferror(mBody)) out.fail(errno);
  out.commit();
}

CPointTracker::CPointTracker(const Settings& aSettings, int aWidth, int aHeight, CTrackWriter& aWriter)
    : mSettings(aSettings), mWidth(aWidth), mHeight(aHeight), mWriter(aWriter) {}

// Moves a point by the forward flow and tells whether the result can be relied on. The new
// position is set even when the answer is false, so callers must look at the result first. The
// frame test is a negated condition, which makes a NaN position fail as well.
bool CPointTracker::follows(const CFlowField& aForward, const CFlowField& aBackward, double aX, double aY,
                            double& aNewX, double& aNewY) {
  const int w = aForward.width(), h = aForward.height();
  double u, v;
  aForward.at(aX, aY, u, v);
  aNewX = aX + u;
  aNewY = aY + v;
  // Inside the frame: the file's pixel (position + 0.5, truncated) exists.
  if (!(aNewX >= -0.5 && aNewY >= -0.5 && aNewX < w - 0.5 && aNewY < h - 0.5)) return false;
  // Forward and backward flow cancel, up to a part of their size.
  double bu, bv;
  // The backward flow belongs to the pixels of the second frame, so it is read at the new
  // position, not at the old one.
  aBackward.at(aNewX, aNewY, bu, bv);
  const double su = u + bu, sv = v + bv;
  // Where nothing moves, the constant allows a mismatch of about 0.7 pixels. With u = 10 and bu =
  // -8 the squared mismatch is 4 against a limit of 0.01 * 164 + 0.5 = 2.14, so the track ends.
  if (su * su + sv * sv > 0.01 * (u * u + v * v + bu * bu + bv * bv) + 0.5) return false;
  // Motion boundary: the flow's gradient (central differences at the
  // nearest pixel) large against the flow itself.
  const int x = std::min(std::max((int)std::lround(aX), 1), std::max(w - 2, 0));
  const int y = std::min(std::max((int)std::lround(aY), 1), std::max(h - 2, 0));
  // Central differences need a neighbour on both sides, which a frame under 3 pixels wide or high
  // does not have; the test is skipped there.
  if (w >= 3 && h >= 3) {
    const double ux = 0.5 * (aForward.u(x + 1, y) - aForward.u(x - 1, y));
    const double uy = 0.5 * (aForward.u(x, y + 1) - aForward.u(x, y - 1));
    const double vx = 0.5 * (aForward.v(x + 1, y) - aForward.v(x - 1, y));
    const double vy = 0.5 * (aForward.v(x, y + 1) - aForward.v(x, y - 1));
    // The limit grows with the motion: 0.03 for a still point, 0.43 for one that moves 10 pixels.
    if (ux * ux + uy * uy + vx * vx + vy * vy > 0.004 * (u * u + v * v) + 0.03) return false;
  }
  return true;
}

namespace {

// Bilinear grey value, with positions outside clamped to the border. The left column is at most
// aWidth - 2, so the right one exists: at x = 319 of 320, x0 is 318 and fx is 1, which puts all
// the weight on column 319. With a single column both are 0.
double greyAt(const std::vector<unsigned char>& aGrey, int aWidth, int aHeight, double aX, double aY) {
  const double x = std::min(std::max(aX, 0.0), (double)(aWidth - 1));
  const double y = std::min(std::max(aY, 0.0), (double)(aHeight - 1));
  const int x0 = std::min((int)x, std::max(aWidth - 2, 0)), y0 = std::min((int)y, std::max(aHeight - 2, 0));
  const int x1 = std::min(x0 + 1, aWidth - 1), y1 = std::min(y0 + 1, aHeight - 1);
  const double fx = x - x0, fy = y - y0;
  auto g = [&](int xx, int yy) { return (double)aGrey[(size_t)yy * aWidth + xx]; };
  return (1 - fx) * (1 - fy) * g(x0, y0) + fx * (1 - fy) * g(x1, y0) + (1 - fx) * fy * g(x0, y1) + fx * fy * g(x1, y1);
}

}  // namespace

// Estimates in pixels how far the patch at the new position is off. The summed grey difference is
// divided by the summed slope: a difference of 4 per pixel on a slope of 8 per pixel means about
// half a pixel.
double CPointTracker::patchShift(const std::vector<unsigned char>& aFrom, const std::vector<unsigned char>& aTo,
                                 int aWidth, int aHeight, double aX, double aY, double aNewX, double aNewY) {
  // One ring wider than the 5 x 5 patch compared, because the slopes at its edge need the
  // neighbours outside it.
  double from[7][7];
  for (int dy = -3; dy <= 3; dy++)
    for (int dx = -3; dx <= 3; dx++) from[dy + 3][dx + 3] = greyAt(aFrom, aWidth, aHeight, aX + dx, aY + dy);
  double difference = 0.0, gradient = 0.0;
  for (int dy = -2; dy <= 2; dy++)
    for (int dx = -2; dx <= 2; dx++) {
      const double f = from[dy + 3][dx + 3];
      difference += std::fabs(f - greyAt(aTo, aWidth, aHeight, aNewX + dx, aNewY + dy));
      const double gx = 0.5 * (from[dy + 3][dx + 4] - from[dy + 3][dx + 2]);
      const double gy = 0.5 * (from[dy + 4][dx + 3] - from[dy + 2][dx + 3]);
      gradient += std::sqrt(gx * gx + gy * gy);
    }
  // The noise term, once for each of the 25 pixels, keeps a flat patch, whose slope is near 0,
  // from turning small grey differences into a large shift.
  return difference / (gradient + 25.0 * kPatchNoise);
}

// False means that the caller must drop the track. Away from the label frame, or without sure
// labels, the track passes unchanged. Both fillGaps and step ask here, so tracks that start on the
// label frame and tracks that reach it are treated alike.
bool CPointTracker::labelAtLabelFrame(Track& aTrack) const {
  if (!mSettings.sure) return true;
  if (mFrame != mSettings.labelFrame) return true;
  const float x = aTrack.xy[aTrack.xy.size() - 2], y = aTrack.xy.back();
  // The pixel the track marks in the track file: position + 0.5 truncated.
  aTrack.label = mSettings.sure->labelAt((int)(x + 0.5f), (int)(y + 0.5f));
  return aTrack.label >= 0;
}

// Hands a track to the writer, or lets it vanish when it never got a label. With aDropLast the
// newest point is left out, because it belongs to a successor that starts there or is where the
// track was found to have drifted.
void CPointTracker::end(Track& aTrack, bool aDropLast) {
  if (aTrack.label < 0) return;
  // A labelled run drops the tracks that ended before the label frame.
  if (mSettings.sure && aTrack.firstFrame + aTrack.points() <= mSettings.labelFrame) return;
  const int count = (int)(aTrack.xy.size() / 2) - (aDropLast ? 1 : 0);
  // A count of 0 can still be a real track: right after a spill, xy holds a single point, and
  // dropping it leaves just the spilled blocks to write.
  if (count < 0 || (count == 0 && aTrack.spilled.empty())) return;
  mWriter.add(aTrack.label, aTrack.firstFrame, aTrack.spilled, aTrack.xy.data(), count, mSettings.direction < 0);
}

void CPointTracker::fillGaps() {
  // A labelled run starts no track after the label frame: it could not be
  // labelled.
  if (mSettings.sure && (mFrame - mSettings.labelFrame) * mSettings.direction > 0) return;
  // One track per cell of s x s pixels. The division rounds up so that a partial cell at the edge
  // counts too: width 10 with s = 4 gives 3 columns.
  const int s = mSettings.spacing;
  const int cols = (mWidth + s - 1) / s, rows = (mHeight + s - 1) / s;
  std::vector<char> taken((size_t)cols * rows, 0);
  for (const Track& t : mTracks) {
    const double x = t.xy[t.xy.size() - 2] + 0.5, y = t.xy.back() + 0.5;
    const int cx = std::min(cols - 1, std::max(0, (int)(x / s))), cy = std::min(rows - 1, std::max(0, (int)(y / s)));
    taken[(size_t)cy * cols + cx] = 1;
  }
  for (int cy = 0; cy < rows; cy++)
    for (int cx = 0; cx < cols; cx++) {
      if (taken[(size_t)cy * cols + cx]) continue;
      // The middle of the cell in pixel-index coordinates: with s = 4 the first cell covers pixels
      // 0 to 3 and its track starts at 1.5.
      const float x = cx * s + 0.5f * (s - 1), y = cy * s + 0.5f * (s - 1);
      // Flow near the frame's border sees content entering and leaving:
      // tracks start a margin inside it.
      const float margin = kBorderMargin;
      if (x < margin || y < margin || x > mWidth - 1 - margin || y > mHeight - 1 - margin) continue;
      // Label 0 serves plain runs. Otherwise a track starts at -1 and is written only if it gets a
      // label before it ends.
      Track t{mFrame, mSettings.sure || following() ? -1 : 0, {x, y}, {}};
      if (!labelAtLabelFrame(t)) continue;
      mTracks.push_back(std::move(t));
    }
}

// Gives the tracks the labels of the current frame, if that is a labelled one; of several entries
// for the same frame the last counts. It runs after fillGaps, so that tracks begun in this very
// frame are labelled too. A pixel without a sure label leaves its track as it is.
void CPointTracker::takeLabelledFrame() {
  const CSureLabels* sure = nullptr;
  for (const auto& l : mSettings.labelled)
    if (l.first == mFrame) sure = l.second;
  if (!sure) return;
  for (Track& t : mTracks) {
    const float x = t.xy[t.xy.size() - 2], y = t.xy.back();
    const int label = sure->labelAt((int)(x + 0.5f), (int)(y + 0.5f));
    if (label < 0) continue;
    // A label gained by spreading gives way to a sure one. As a track is written only when it
    // ends, the new label then holds for its earlier points as well.
    if (!t.sure || t.label == label) {
      t.label = label;
      t.sure = true;
      continue;
    }
    // Labelled otherwise by another labelled frame: the track so far keeps
    // that label, and a new one goes on from here with this frame's.
    end(t, true);
    // Starts at the point that end() has just left out, so the two tracks share no frame.
    Track next{mFrame, label, {x, y}, {}};
    next.du = t.du;
    next.dv = t.dv;
    next.moved = t.moved;
    next.sure = true;
    t = std::move(next);
  }
}

// Counts the colours under each label in 512 bins, 8 levels per channel: (200, 100, 50) falls into
// 6 * 64 + 3 * 8 + 1 = 409. Repeated calls add up, so several labelled frames can be learnt from.
// aRGB must have the size of aSure.
void CLabelColours::add(const CSureLabels& aSure, const std::vector<unsigned char>& aRGB) {
  const int w = aSure.width(), h = aSure.height();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int label = aSure.labelAt(x, y);
      if (label < 0) continue;
      if ((size_t)label >= mCounts.size()) {
        // The tables grow to the highest label met. Labels skipped on the way keep a total of 0,
        // which labelOf passes over.
        mCounts.resize((size_t)label + 1, std::vector<double>(512, 0.0));
        mTotals.resize((size_t)label + 1, 0.0);
      }
      const unsigned char* c = &aRGB[3 * ((size_t)y * w + x)];
      mCounts[(size_t)label][(c[0] >> 5) * 64 + (c[1] >> 5) * 8 + (c[2] >> 5)] += 1.0;
      mTotals[(size_t)label] += 1.0;
    }
}

// Compares shares of each label's own pixels, not raw counts, so a large area does not win by
// size: 30 pixels of 100 beat 50 of 1000. The best label must reach kShare and lead the second by
// kRatio; otherwise the answer is -1, as it is for a colour never seen.
int CLabelColours::labelOf(int aR, int aG, int aB) const {
  const int bin = (aR >> 5) * 64 + (aG >> 5) * 8 + (aB >> 5);
  int best = -1;
  double first = 0.0, second = 0.0;
  for (size_t l = 0; l < mCounts.size(); l++) {
    if (mTotals[l] <= 0.0) continue;
    const double share = mCounts[l][bin] / mTotals[l];
    if (share > first) {
      second = first;
      first = share;
      best = (int)l;
    } else {
      second = std::max(second, share);
    }
  }
  return first >= kShare && first >= kRatio * second ? best : -1;
}

// Works in two passes: the first only notes in take and drifted what each track should do, the
// second carries it out. A null aRGB turns off the guess by colour.
void CPointTracker::spreadLabels(const std::vector<unsigned char>* aRGB) {
  // Neighbours within the radius, found through a grid of cells of that size.
  const double radius = std::max(6.0, 2.0 * mSettings.spacing);
  // Cells are as wide as the radius, so every neighbour within it lies in the 3 x 3 cells around a
  // track. A spacing of 8 gives a radius of 16 and, at width 320, 21 columns.
  const int cols = (int)(mWidth / radius) + 1, rows = (int)(mHeight / radius) + 1;
  const size_t count = mTracks.size();
  std::vector<int> cellOf(count), start((size_t)cols * rows + 1, 0), members(count);
  for (size_t i = 0; i < count; i++) {
    const Track& t = mTracks[i];
    const int cx = std::min(cols - 1, std::max(0, (int)(t.xy[t.xy.size() - 2] / radius)));
    const int cy = std::min(rows - 1, std::max(0, (int)(t.xy.back() / radius)));
    cellOf[i] = cy * cols + cx;
    // Counted one slot ahead, so that the running sum below turns counts into starts: cells with
    // 2, 0 and 3 tracks give 0, 2, 2, 5, and cell c owns members from start[c] up to start[c + 1].
    start[cellOf[i] + 1]++;
  }
  for (size_t c = 0; c < (size_t)cols * rows; c++) start[c + 1] += start[c];
  {
    // A copy that advances as the members are placed; start itself must stay intact for the
    // search.
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < count; i++) members[fill[cellOf[i]]++] = (int)i;
  }
  // Decided on the labels as they were before this step, so the order of the
  // tracks does not matter.
  std::vector<int> take(count, -1);
  std::vector<char> drifted(count, 0);
  for (size_t i = 0; i < count; i++) {
    const Track& t = mTracks[i];
    if (!t.moved) continue;
    const double x = t.xy[t.xy.size() - 2], y = t.xy.back();
    const int cx = cellOf[i] % cols, cy = cellOf[i] / cols;
    // Per label met: its neighbours moving as this track does, up to what
    // turning (a fraction of the distance) and the flow's error add: the
    // same object.
    std::vector<std::pair<int, int>> votes;  // label, alike
    for (int yy = std::max(0, cy - 1); yy <= std::min(rows - 1, cy + 1); yy++)
      for (int xx = std::max(0, cx - 1); xx <= std::min(cols - 1, cx + 1); xx++) {
        const int c = yy * cols + xx;
        for (int m = start[c]; m < start[c + 1]; m++) {
          const Track& n = mTracks[members[m]];
          if ((size_t)members[m] == i || n.label < 0) continue;
          const double dx = n.xy[n.xy.size() - 2] - x, dy = n.xy.back() - y;
          if (dx * dx + dy * dy > radius * radius) continue;
          const double su = n.du - t.du, sv = n.dv - t.dv;
          const double allowed = kAlikeMotion + kAlikeTurn * std::sqrt(dx * dx + dy * dy);
          const bool alike = n.moved && su * su + sv * sv <= allowed * allowed;
          size_t k = 0;
          while (k < votes.size() && votes[k].first != n.label) k++;
          // A label is entered even when its track moves differently. Such an entry adds no vote,
          // but it makes votes.size() 2 and so keeps an unlabelled track between two objects from
          // taking either label.
          if (k == votes.size()) votes.push_back({n.label, 0});
          votes[k].second += alike;
        }
      }
    if (votes.empty()) {
      // Nothing labelled near: the colours, where they are sure (the mean
      // of the 3 x 3 pixels under the track).
      if (t.label >= 0 || !aRGB || !mSettings.colours) continue;
      const int px = (int)(x + 0.5), py = (int)(y + 0.5);
      int sum[3] = {0, 0, 0}, n = 0;
      for (int yy = std::max(0, py - 1); yy <= std::min(mHeight - 1, py + 1); yy++)
        for (int xx = std::max(0, px - 1); xx <= std::min(mWidth - 1, px + 1); xx++, n++)
          for (int c = 0; c < 3; c++) sum[c] += (*aRGB)[3 * ((size_t)yy * mWidth + xx) + c];
      // Only a proposal: like one from neighbours, it must hold for kSpreadFrames steps before the
      // track takes it.
      if (n > 0) take[i] = mSettings.colours->labelOf(sum[0] / n, sum[1] / n, sum[2] / n);
      continue;
    }
    if (t.label < 0) {
      // Only one label around, and enough of it moving alike.
      if (votes.size() == 1 && votes[0].second >= kSpreadVotes) take[i] = votes[0].first;
      continue;
    }
    // Drifted: another label's tracks moving alike outnumber its own's
    // twice over.
    int own = 0, most = 0;
    for (const auto& v : votes) {
      if (v.first == t.label) own = v.second;
      else most = std::max(most, v.second);
    }
    // With 3 votes for its own label, a track is dropped from 7 for another one, provided that
    // kDropVotes is reached as well.
    if (most >= kDropVotes && most > 2 * own) drifted[i] = 1;
  }
  std::vector<Track> kept;
  kept.reserve(count);
  for (size_t i = 0; i < count; i++) {
    Track& t = mTracks[i];
    if (drifted[i]) {
      end(t, true);
      continue;
    }
    if (t.label < 0) {
      // The same label in kSpreadFrames steps running: taken from here on
      // (the unlabelled points before may lie on what the track left).
      t.streak = take[i] >= 0 && take[i] == t.candidate ? t.streak + 1 : (take[i] >= 0 ? 1 : 0);
      // Stored only after the comparison above. Proposals of -1, 2, 2, -1, 2 give streaks of 0, 1,
      // 2, 0, 1: one step without a proposal starts the count again.
      t.candidate = take[i];
      if (t.streak >= kSpreadFrames) {
        const float x = t.xy[t.xy.size() - 2], y = t.xy.back();
        // The old track is replaced without end(), so its unlabelled points are never written.
        Track next{mFrame, take[i], {x, y}, {}};
        next.du = t.du;
        next.dv = t.dv;
        next.moved = true;
        t = std::move(next);
      }
    }
    kept.push_back(std::move(t));
  }
  mTracks.swap(kept);
}

// Sets up the first frame, before any flow exists. The grid comes first, since takeLabelledFrame
// can label only tracks that are already there.
void CPointTracker::start(int aFrame) {
  mFrame = aFrame;
  fillGaps();
  if (following()) takeLabelledFrame();
}

// Advances all tracks by one frame in the run's direction. aForward leads from aFrom to aTo and
// aBackward back again; in a backward run aTo is therefore the earlier frame.
void CPointTracker::step(const std::vector<unsigned char>& aFrom, const std::vector<unsigned char>& aTo,
                         const CFlowField& aForward, const CFlowField& aBackward,
                         const std::vector<unsigned char>* aToRGB) {
  // Must come first: new tracks, the label frame test and the labelled frames all go by the frame
  // just reached.
  mFrame += mSettings.direction;
  // Where every track goes, and whether its patch still looks as it did.
  const size_t count = mTracks.size();
  std::vector<double> nx(count), ny(count);
  std::vector<char> moves(count, 0);
  for (size_t i = 0; i < count; i++) {
    const Track& t = mTracks[i];
    const double x = t.xy[t.xy.size() - 2], y = t.xy.back();
    // The patch is compared only when the flow test has passed, so never at a position outside the
    // frame.
    moves[i] = follows(aForward, aBackward, x, y, nx[i], ny[i]) &&
               patchShift(aFrom, aTo, mWidth, mHeight, x, y, nx[i], ny[i]) <= (following() ? kFollowPatchShift : kPatchShift);
  }
  std::vector<Track> kept;
  kept.reserve(count);
  for (size_t i = 0; i < count; i++) {
    Track& t = mTracks[i];
    if (!moves[i]) {
      // The failed position was not added, so the track ends on its last good point and keeps it.
      end(t);
      continue;
    }
    const float x = t.xy[t.xy.size() - 2], y = t.xy.back();
    // A full block is spilled just before the next point is added, not when it fills up. So xy
    // always holds the newest point between steps, which the reads of its last two values rely on.
    if (t.xy.size() == 2 * (size_t)CTrackWriter::kBlock) {
      t.spilled.push_back(mWriter.spill(t.xy.data()));
      t.xy.clear();
    }
    t.xy.push_back((float)nx[i]);
    t.xy.push_back((float)ny[i]);
    // The displacement of this step, by which spreadLabels judges whether two tracks move alike.
    t.du = (float)nx[i] - x;
    t.dv = (float)ny[i] - y;
    t.moved = true;
    // Not sure at the label frame: dropped.
    if (labelAtLabelFrame(t)) kept.push_back(std::move(t));
  }
  mTracks.swap(kept);
  // Spreading comes before the refill, because it can drop drifted tracks and so empty cells that
  // fillGaps then fills in the same step.
  if (following()) spreadLabels(aToRGB);
  fillGaps();
  if (following()) takeLabelledFrame();
}

// Ends the tracks still running at the last frame. It must come before the writer's commit, or
// they would be absent from the file.
void CPointTracker::finish() {
  for (Track& t : mTracks) end(t);
  mTracks.clear();
}

// At first every pixel is its own origin, so writing before any step gives the labels back
// unchanged.
CCarriedLabels::CCarriedLabels(int aWidth, int aHeight, const std::vector<int>& aLabels)
    : mWidth(aWidth), mHeight(aHeight), mLabels(aLabels), mOrigin((size_t)aWidth * aHeight * 2) {
  for (int y = 0; y < aHeight; y++)
    for (int x = 0; x < aWidth; x++) {
      mOrigin[2 * ((size_t)y * aWidth + x)] = (float)x;
      mOrigin[2 * ((size_t)y * aWidth + x) + 1] = (float)y;
    }
}

// Carries positions in the first frame instead of labels. Positions can be interpolated at every
// step, while labels would have to be rounded each time and their edges would wander. aBackward
// must lead from the new frame to the previous one.
void CCarriedLabels::step(const CFlowField& aBackward) {
  // Each pixel's origin: the origin (bilinear) of the point of the previous
  // frame it flows back to.
  std::vector<float> next(mOrigin.size());
  const int w = mWidth, h = mHeight;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // A pixel whose content came from outside the frame takes the origin found at the nearest
      // border.
      const double px = std::min(std::max(x + (double)aBackward.u(x, y), 0.0), (double)(w - 1));
      const double py = std::min(std::max(y + (double)aBackward.v(x, y), 0.0), (double)(h - 1));
      const int x0 = std::min((int)px, std::max(w - 2, 0)), y0 = std::min((int)py, std::max(h - 2, 0));
      const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const double fx = px - x0, fy = py - y0;
      for (int c = 0; c < 2; c++) {
        auto o = [&](int xx, int yy) { return (double)mOrigin[2 * ((size_t)yy * w + xx) + c]; };
        next[2 * ((size_t)y * w + x) + c] = (float)((1 - fx) * (1 - fy) * o(x0, y0) + fx * (1 - fy) * o(x1, y0) +
                                                    (1 - fx) * fy * o(x0, y1) + fx * fy * o(x1, y1));
      }
    }
  // Swapped only when all pixels are done, since each one reads up to four old origins.
  mOrigin.swap(next);
}

void CCarriedLabels::write(const std::string& aFilename) const {
  std::vector<unsigned char> rgb((size_t)mWidth * mHeight * 3);
  for (size_t i = 0; i < (size_t)mWidth * mHeight; i++) {
    // The only rounding to whole pixels: an origin of (10.4, 7.6) takes the label of pixel (10,
    // 8). Colours are therefore never blended between two labels.
    const int x = std::min(std::max((int)std::lround(mOrigin[2 * i]), 0), mWidth - 1);
    const int y = std::min(std::max((int)std::lround(mOrigin[2 * i + 1]), 0), mHeight - 1);
    // The label is used directly as a row of the palette, so mLabels must hold a valid row for
    // every pixel that can be an origin; -1 for unlabelled is not allowed here.
    const int row = mLabels[(size_t)y * mWidth + x];
    rgb[3 * i] = (unsigned char)mR[row];
    rgb[3 * i + 1] = (unsigned char)mG[row];
    rgb[3 * i + 2] = (unsigned char)mB[row];
  }
  CImageFile::write(aFilename.c_str(), mWidth, mHeight, rgb.data());
}
