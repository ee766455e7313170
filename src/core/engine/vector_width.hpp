// The widest vector build of the sweeps that this processor runs, chosen
// once; every build gives the same bits, so the choice is speed only.
#pragma once

namespace corvane {

enum class VectorWidth { baseline, avx2, avx512 };

// The width the sweeps use: the processor's widest, unless lowered.
VectorWidth vector_width() noexcept;

// For tests: run the narrower builds on a processor that has a wider one
// (never raises the width past the processor's). Not for use while sweeps run.
void limit_vector_width(VectorWidth widest) noexcept;

}  // namespace corvane
