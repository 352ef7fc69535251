#pragma once

// The metric inputs every computation starts from:
//   distances/dense.hpp        the dense distance matrix (condensed or square,
//                              from points or a condensed vector) and its
//                              graph at a scale
//   distances/sparse.hpp       the sparse graph, its triplets and the edge
//                              rule of every representation
//   distances/points.hpp       point clouds and where their points were read
//   distances/point_cloud.hpp  the neighbourhood graph of a point cloud
//                              (k-d tree or exhaustive)
// Refusals are InvalidDistance or InvalidInput; sizes pass the memory gate.

#include "distances/dense.hpp"
#include "distances/point_cloud.hpp"
#include "distances/points.hpp"
#include "distances/sparse.hpp"
