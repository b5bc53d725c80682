#include "CFlowField.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

bool CFlowField::parseMethod(const std::string& aName, Method& aMethod) {
  if (aName == "dis") aMethod = kDis;
  else if (aName == "farneback") aMethod = kFarneback;
  else return false;
  return true;
}

void CFlowField::compute(Method aMethod, const std::vector<unsigned char>& aFrom, const std::vector<unsigned char>& aTo,
                         int aWidth, int aHeight) {
  // OpenCV's own worker threads are switched off by the program (one flow per
  // thread of ours), so the result does not depend on how many run at once.
  const cv::Mat from(aHeight, aWidth, CV_8UC1, const_cast<unsigned char*>(aFrom.data()));
  const cv::Mat to(aHeight, aWidth, CV_8UC1, const_cast<unsigned char*>(aTo.data()));
  mWidth = aWidth;
  mHeight = aHeight;
  mUV.assign((size_t)aWidth * aHeight * 2, 0.0f);
  cv::Mat flow(aHeight, aWidth, CV_32FC2, mUV.data());
  if (aMethod == kDis) {
    cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
    dis->calc(from, to, flow);
  } else {
    cv::calcOpticalFlowFarneback(from, to, flow, 0.5, 4, 15, 3, 5, 1.2, 0);
  }
  // calc writes into the given buffer when its size and type already fit;
  // copy in case it allocated its own.
  if (flow.data != (unsigned char*)mUV.data()) {
    cv::Mat target(aHeight, aWidth, CV_32FC2, mUV.data());
    flow.copyTo(target);
  }
}

void CFlowField::at(double aX, double aY, double& aU, double& aV) const {
  const double x = std::min(std::max(aX, 0.0), (double)(mWidth - 1));
  const double y = std::min(std::max(aY, 0.0), (double)(mHeight - 1));
  const int x0 = std::min((int)x, mWidth - 2 < 0 ? 0 : mWidth - 2);
  const int y0 = std::min((int)y, mHeight - 2 < 0 ? 0 : mHeight - 2);
  const int x1 = std::min(x0 + 1, mWidth - 1), y1 = std::min(y0 + 1, mHeight - 1);
  const double fx = x - x0, fy = y - y0;
  const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  aU = w00 * u(x0, y0) + w10 * u(x1, y0) + w01 * u(x0, y1) + w11 * u(x1, y1);
  aV = w00 * v(x0, y0) + w10 * v(x1, y0) + w01 * v(x0, y1) + w11 * v(x1, y1);
}
