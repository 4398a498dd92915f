// The fixed first-order filter and the adaptive predictor that run before the NN filters.
#pragma once

#include <cstdint>

namespace macdll {

class TPredictor {
  public:
    TPredictor() { Reset(); }
    // Frame start.
    void Reset();
    // out[i] = prediction error of own[i]. other[i] is the cross input at the same step (the other
    // channel's raw value), or null when there is none (mono).
    void Run(const int32_t* own, const int32_t* other, int32_t* out, int count);
    // Two predictors with cross inputs in one loop, so their work overlaps.
    static void RunPair(TPredictor& p0, const int32_t* own0, const int32_t* other0, int32_t* out0,
                        TPredictor& p1, const int32_t* own1, const int32_t* other1, int32_t* out1, int count);

  private:
    friend struct TPredictorRegisters;

    int64_t lastOwn;
    int64_t lastOther;
    int64_t cA[4];
    int64_t cB[5];
    int64_t a[4];  // own stage-1 history, newest first
    int64_t b[5];  // cross stage-1 history, newest first
};

}  // namespace macdll
