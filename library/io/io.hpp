#pragma once

// The readers of input files:
//   io/points.hpp    point clouds
//   io/matrices.hpp  lower-triangular distance matrices and "i j d" triplets
//   io/window.hpp    windowed reading of large files
//   io/scanner.hpp   the line and token conventions and the chunked parse
//   io/channel.hpp   the reader thread's channel
//   io/lines.hpp     small line files read whole under a byte limit
//   io/affine.hpp    the affine edge trajectory reader
// Refusals are InvalidInput or Io, and name the line where there is one.

#include "io/affine.hpp"
#include "io/lines.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"
