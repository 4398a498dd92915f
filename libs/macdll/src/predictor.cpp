/*
 * Runs the adaptive predictor. Each sample first passes the fixed stage v - prev*31/32. An
 * own-channel stage then predicts it from its last four stage-one values, and with a cross input a
 * second stage adds the other channel's five newest stage-one values. Both weight sets move by
 * sign-sign updates. State is copied into TPredictorRegisters for a loop and written back only by
 * Store at the end.
 */
#include "predictor.h"

namespace macdll {

namespace {

inline int64_t Sign(int64_t v) {
    return (v > 0) - (v < 0);
}

// v - prev * 31/32, the fixed first stage.
inline int64_t FirstStage(int64_t v, int64_t prev) {
    // The shift floors, also for negatives: prev 100 gives 96, so v 100 leaves 4, while prev -100
    // gives -97.
    return v - ((prev * 31) >> 5);
}

}  // namespace

// A predictor's state in locals for the length of a loop.
struct TPredictorRegisters {
    // 64 bits throughout: no widening in the loop.
    int64_t prev, prevOther;
    int64_t a1, a2, a3, a4;
    int64_t b0, b1, b2, b3, b4;
    int64_t c0, c1, c2, c3;
    int64_t d0, d1, d2, d3, d4;

    explicit TPredictorRegisters(const TPredictor& p)
        : prev(p.lastOwn),
          prevOther(p.lastOther),
          a1(p.a[0]),
          a2(p.a[1]),
          a3(p.a[2]),
          a4(p.a[3]),
          b0(p.b[0]),
          b1(p.b[1]),
          b2(p.b[2]),
          b3(p.b[3]),
          b4(p.b[4]),
          c0(p.cA[0]),
          c1(p.cA[1]),
          c2(p.cA[2]),
          c3(p.cA[3]),
          d0(p.cB[0]),
          d1(p.cB[1]),
          d2(p.cB[2]),
          d3(p.cB[3]),
          d4(p.cB[4]) {}

    void Store(TPredictor& p) const {
        p.lastOwn = prev;
        p.lastOther = prevOther;
        p.a[0] = a1;
        p.a[1] = a2;
        p.a[2] = a3;
        p.a[3] = a4;
        p.b[0] = b0;
        p.b[1] = b1;
        p.b[2] = b2;
        p.b[3] = b3;
        p.b[4] = b4;
        p.cA[0] = c0;
        p.cA[1] = c1;
        p.cA[2] = c2;
        p.cA[3] = c3;
        p.cB[0] = d0;
        p.cB[1] = d1;
        p.cB[2] = d2;
        p.cB[3] = d3;
        p.cB[4] = d4;
    }

    // The own-channel half: the error once the cross prediction pB is known.
    int32_t Own(int64_t v, int64_t pB) {
        const int64_t s = FirstStage(v, prev);
        prev = v;
        // The inputs are the newest stage-one value and three first differences of the history.
        const int64_t A0 = a1, A1 = a1 - a2, A2 = a2 - a3, A3 = a3 - a4;
        const int64_t pA = A0 * c0 + A1 * c1 + A2 * c2 + A3 * c3;
        // The cross prediction counts at half weight, and the sum is scaled by 2^-10. For example,
        // pA 2048 with pB 0 subtracts 2 from s.
        const int32_t e = static_cast<int32_t>(s - ((pA + (pB >> 1)) >> 10));
        const int64_t d = Sign(e);
        // Sign-sign update: a weight rises by 1 when its input and the error share a sign, falls
        // by 1 when they differ, and stays put when either is zero.
        c0 += Sign(A0) * d;
        c1 += Sign(A1) * d;
        c2 += Sign(A2) * d;
        c3 += Sign(A3) * d;
        // The history shifts only after predicting, so s first serves as an input for the next
        // sample.
        a4 = a3;
        a3 = a2;
        a2 = a1;
        a1 = s;
        lastSign = d;
        return e;
    }

    int32_t Step(int64_t v, int64_t o) {
        // The cross history takes the other channel's value at this same step before predicting,
        // so the current cross sample helps predict own.
        const int64_t t = FirstStage(o, prevOther);
        prevOther = o;
        b4 = b3;
        b3 = b2;
        b2 = b1;
        b1 = b0;
        b0 = t;
        const int64_t B0 = b0, B1 = b0 - b1, B2 = b1 - b2, B3 = b2 - b3, B4 = b3 - b4;
        const int64_t pB = B0 * d0 + B1 * d1 + B2 * d2 + B3 * d3 + B4 * d4;
        const int32_t e = Own(v, pB);
        // Own left its error sign in lastSign, so the cross weights move with that same sign. pB
        // was built from the weights as they were before this update.
        const int64_t d = lastSign;
        d0 += Sign(B0) * d;
        d1 += Sign(B1) * d;
        d2 += Sign(B2) * d;
        d3 += Sign(B3) * d;
        d4 += Sign(B4) * d;
        return e;
    }

    int64_t lastSign = 0;
};

void TPredictor::Reset() {
    lastOwn = 0;
    lastOther = 0;
    // The own weights start from fixed values; the cross weights and both histories start at zero.
    cA[0] = 360;
    cA[1] = 317;
    cA[2] = -109;
    cA[3] = 98;
    for (int64_t& c : cB)
        c = 0;
    for (int64_t& v : a)
        v = 0;
    for (int64_t& v : b)
        v = 0;
}

void TPredictor::Run(const int32_t* own, const int32_t* other, int32_t* out, int count) {
    TPredictorRegisters r(*this);
    if (other == nullptr) {
        // With no cross input its history stays zero and its weights never move.
        for (int i = 0; i < count; ++i)
            out[i] = r.Own(own[i], 0);
    } else {
        for (int i = 0; i < count; ++i)
            out[i] = r.Step(own[i], other[i]);
    }
    r.Store(*this);
}

void TPredictor::RunPair(TPredictor& p0, const int32_t* own0, const int32_t* other0, int32_t* out0,
                         TPredictor& p1, const int32_t* own1, const int32_t* other1, int32_t* out1,
                         int count) {
    // The two register sets share no state, so interleaving the channels gives the same output as
    // two Run calls with cross inputs.
    TPredictorRegisters r0(p0);
    TPredictorRegisters r1(p1);
    for (int i = 0; i < count; ++i) {
        out0[i] = r0.Step(own0[i], other0[i]);
        out1[i] = r1.Step(own1[i], other1[i]);
    }
    r0.Store(p0);
    r1.Store(p1);
}

}  // namespace macdll
