/*
 * Finds the exact times strictly inside the interval at which two edge weights swap order or one
 * weight crosses a threshold, then publishes them as float-bracketed events or samples graphs
 * around them. Times from pairs and from crossings go into one collector that merges equal times,
 * enforces the event limit and finally yields an ascending map. Floats serve only to discard pairs
 * that clearly meet outside the interval; the rest is decided in rationals. The graph walk needs
 * crossings alone, so it reads each edge once and does not depend on the pair limit.
 */
#include <algorithm>
#include <cmath>
#include <string_view>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "kinetic/arithmetic.hpp"
#include "kinetic/model.hpp"

namespace kyven::kinetic {

namespace {

using arithmetic::exact_value;

// Whether the meeting time da / dv, both computed in floating point, lies
// surely outside (start, end); anything doubtful is left to exact arithmetic.
bool kinetic_surely_outside(double da, double dv, double start, double end) {
  const double t = da / dv;
  // Differences of finite floats can overflow. An infinite dv would give t = 0 and wrongly dismiss
  // the pair for an interval starting at 1, so such cases are kept for exact arithmetic.
  if (!std::isfinite(da) || !std::isfinite(dv) || !std::isfinite(t)) {
    return false;
  }
  // The margin grows with the magnitudes compared, since the rounding errors in t are relative to
  // its size.
  return t < start - arithmetic::float_filter_margin(std::abs(t) + std::abs(start)) ||
         t > end + arithmetic::float_filter_margin(std::abs(t) + std::abs(end));
}

// An exact time's hash: its canonical numerator and denominator limbs, so
// that equal rationals hash alike.
struct KineticTimeHash {
  std::size_t operator()(const Exact& time) const {
    const auto limbs = [](mpz_srcptr z) {
      return std::string_view(reinterpret_cast<const char*>(mpz_limbs_read(z)),
                              mpz_size(z) * sizeof(mp_limb_t));
    };
    // Limbs hold only the magnitude, so 1/2 and -1/2 differ by the sign hashed here. A canonical
    // denominator is positive and needs none.
    return absl::HashOf(limbs(mpq_numref(time.get_mpq_t())), mpz_sgn(mpq_numref(time.get_mpq_t())),
                        limbs(mpq_denref(time.get_mpq_t())));
  }
};

// Floats as integers over one common power of two: x_k = values[k] ·
// 2^exponent, exactly; the exponent is the smallest of the nonzero values'
// (each a 53-bit integer times a power of two).
struct KineticDyadics {
  // Index k matches the input list, which lets exact_events use edge indices directly.
  std::vector<mpz_class> values;
  long exponent = 0;
};

// Works in two passes: the first finds the common exponent and the widest value, the second scales
// each float to an integer. For 3.0 and 0.5, frexp gives exponents 2 and 0, so the common exponent
// is -53; 3.0 becomes 3 · 2^53 and 0.5 becomes 2^52. Empty or all-zero input leaves the exponent
// at 0.
KineticDyadics kinetic_dyadics(const std::vector<double>& floats) {
  KineticDyadics dyadics;
  bool any = false;
  long top = 0;
  for (const double x : floats) {
    // A zero has no exponent of its own; counting the 0 that frexp reports would widen the
    // integers for nothing.
    if (x != 0.0) {
      int e = 0;
      std::frexp(x, &e);
      dyadics.exponent = any ? std::min<long>(dyadics.exponent, e - 53) : e - 53;
      top = any ? std::max<long>(top, e) : e;
      any = true;
    }
  }
  // Every value is at most as wide as the widest: the spread of the
  // exponents, up to about 2100 bits.
  const auto widest = static_cast<std::uint64_t>(top - dyadics.exponent) / 8 + 8;
  // The byte estimate is made before anything is allocated. Exponents from -53 to 2 span 55 bits,
  // giving 55 / 8 + 8 = 14 bytes; the added 8 covers rounding up to a whole 64-bit limb.
  core::memory::require(floats.size(), sizeof(mpz_class) + widest, "kinetic exact coefficients");
  dyadics.values.reserve(floats.size());
  for (const double x : floats) {
    int e = 0;
    // The scaled mantissa is a whole number below 2^53 in magnitude, so converting it to an
    // integer drops nothing.
    const double mantissa = std::ldexp(std::frexp(x, &e), 53);
    mpz_class value(mantissa);
    // For a nonzero value the shift cannot be negative, because the common exponent is the
    // minimum. For a zero it could be, and would wrap in the unsigned cast.
    if (x != 0.0) {
      mpz_mul_2exp(value.get_mpz_t(), value.get_mpz_t(),
                   static_cast<mp_bitcnt_t>(e - 53 - dyadics.exponent));
    }
    dyadics.values.push_back(std::move(value));
  }
  return dyadics;
}

// The times of a schedule as they arrive, refused once more distinct times
// than the limit have come. Kept by hash while the pairs are read; ordered
// once at the end.
class PendingTimes {
 public:
  explicit PendingTimes(std::uint64_t limit) : limit_(limit) {}

  void add(const Exact& time, KineticEventKind kind) {
    // The slot is the index of the list about to be appended to kinds_, so both containers grow in
    // step. An index stays valid when kinds_ reallocates.
    auto [at, inserted] = slots_.try_emplace(time, kinds_.size());
    if (inserted) {
      // Only a new time can exceed the limit; more kinds at a known time do not count. The method
      // returns nothing, so the refusal is raised, and its callers run inside core::stop::guard.
      if (slots_.size() > limit_) {
        core::stop::raise(
            Error::invalid_input("kinetic event count exceeds the limit {}", limit_));
      }
      core::memory::make_room(kinds_, 1, "kinetic event times");
      kinds_.emplace_back();
    }
    auto& kinds = kinds_[at->second];
    core::memory::make_room(kinds, 1, "kinetic event kinds");
    kinds.push_back(kind);
  }

  std::uint64_t size() const { return slots_.size(); }

  // Ascending by time, each time's kinds in kind order without repeats.
  std::map<Exact, std::vector<KineticEventKind>> finish() && {
    // Sorts pointers to the keys rather than copies of the rationals. They stay valid because
    // slots_ is not changed here. The lists are moved out of kinds_, so the collector is spent
    // afterwards.
    std::vector<std::pair<const Exact*, std::uint64_t>> order;
    order.reserve(slots_.size());
    for (const auto& [time, slot] : slots_) {
      order.emplace_back(&time, slot);
    }
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    std::map<Exact, std::vector<KineticEventKind>> events;
    for (const auto& [time, slot] : order) {
      auto& kinds = kinds_[slot];
      // unique removes only neighbours, so the sort must come first; it also puts crossings before
      // swaps.
      std::sort(kinds.begin(), kinds.end());
      kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
      // Times arrive in ascending order, so the end is the right hint for each insertion.
      events.emplace_hint(events.end(), *time, std::move(kinds));
    }
    return events;
  }

 private:
  std::uint64_t limit_;
  absl::flat_hash_map<Exact, std::uint64_t, KineticTimeHash> slots_;
  std::vector<std::vector<KineticEventKind>> kinds_;
};

// Every crossing of threshold by an edge that moves, strictly inside
// (start, end), in key order.
void add_crossings(const std::vector<KineticEdge>& edges, const Exact& threshold,
                   const Exact& start, const Exact& end, PendingTimes& pending) {
  Exact t;
  for (std::size_t j = 0; j < edges.size(); ++j) {
    if (j % 4096 == 0) {
      core::cancel::poll();
    }
    const KineticEdge& edge = edges[j];
    // A constant weight never crosses, even if it equals the threshold, and its velocity would be
    // a zero divisor below.
    if (edge.velocity == 0.0) {
      continue;
    }
    // Solves intercept + velocity · t = threshold: intercept 1, velocity 2 and threshold 4 give t
    // = 3/2.
    mpq_sub(t.get_mpq_t(), threshold.get_mpq_t(), exact_value(edge.intercept).get_mpq_t());
    mpq_div(t.get_mpq_t(), t.get_mpq_t(), exact_value(edge.velocity).get_mpq_t());
    if (start < t && t < end) {
      pending.add(t, ThresholdCrossing{{edge.u, edge.v}});
    }
  }
}

}  // namespace

Result<ExactEventSchedule> KineticFiltration::exact_events(
    const std::optional<Exact>& threshold) const {
  // Refuses before any work, since the loop below visits each unordered pair.
  if (auto checked = check_pair_limit(); !checked) {
    return fail(checked.error());
  }
  return core::stop::guard([&]() -> Result<ExactEventSchedule> {
    const Exact start = exact_value(start_);
    const Exact end = exact_value(end_);
    const std::size_t m = edges_.size();
    std::vector<double> intercept_floats;
    std::vector<double> velocity_floats;
    intercept_floats.reserve(m);
    velocity_floats.reserve(m);
    for (const KineticEdge& edge : edges_) {
      intercept_floats.push_back(edge.intercept);
      velocity_floats.push_back(edge.velocity);
    }
    const KineticDyadics intercepts = kinetic_dyadics(intercept_floats);
    const KineticDyadics velocities = kinetic_dyadics(velocity_floats);
    // Numerators carry the intercepts' power of two and denominators the velocities', so each
    // quotient must be scaled by 2^shift.
    const long shift = intercepts.exponent - velocities.exponent;
    PendingTimes pending(limits_.events);
    ExactEventSchedule schedule;
    const core::memory::Headroom headroom;
    Exact t;
    for (std::size_t i = 0; i < m; ++i) {
      // One row of pairs per block: at most m - 1 pairs.
      core::cancel::poll();
      headroom.check("kinetic event time", pending.size());
      // Edges are sorted by key and j > i, so first always has the smaller key, as OrderSwap
      // requires.
      const KineticEdge& first = edges_[i];
      for (std::size_t j = i + 1; j < m; ++j) {
        const KineticEdge& second = edges_[j];
        // Two floats differ exactly when their difference is nonzero.
        const double dv_float = first.velocity - second.velocity;
        // Parallel weights either coincide throughout, which counts as a persistent tie, or never
        // meet. Skipping them also keeps zero out of the denominator.
        if (dv_float == 0.0) {
          schedule.persistent_ties += first.intercept == second.intercept ? 1 : 0;
          continue;
        }
        // Equating a_i + v_i · t with a_j + v_j · t gives (a_j - a_i) / (v_i - v_j), hence the
        // opposite order of the two differences.
        if (kinetic_surely_outside(second.intercept - first.intercept, dv_float, start_, end_)) {
          continue;
        }
        // (a_j - a_i) / (v_i - v_j) from the integers: one reduction.
        mpz_sub(mpq_numref(t.get_mpq_t()), intercepts.values[j].get_mpz_t(),
                intercepts.values[i].get_mpz_t());
        mpz_sub(mpq_denref(t.get_mpq_t()), velocities.values[i].get_mpz_t(),
                velocities.values[j].get_mpz_t());
        // The raw denominator may be negative or share factors with the numerator. Comparison and
        // the time hash both need the canonical form.
        mpq_canonicalize(t.get_mpq_t());
        // Bit counts are unsigned, so a negative shift divides instead. Intercepts 0 and 3 with
        // velocities 0.5 and 0 give 3/2 from the integers and shift 2, so t = 6.
        if (shift >= 0) {
          mpq_mul_2exp(t.get_mpq_t(), t.get_mpq_t(), static_cast<mp_bitcnt_t>(shift));
        } else {
          mpq_div_2exp(t.get_mpq_t(), t.get_mpq_t(), static_cast<mp_bitcnt_t>(-shift));
        }
        if (start < t && t < end) {
          // Three edges meeting at one point add three swaps under a single time.
          pending.add(t, OrderSwap{{first.u, first.v}, {second.u, second.v}});
        }
      }
    }
    if (threshold) {
      add_crossings(edges_, *threshold, start, end, pending);
    }
    schedule.events = std::move(pending).finish();
    return schedule;
  });
}

Result<KineticEventSchedule> KineticFiltration::events(std::optional<double> threshold) const {
  std::optional<Exact> exact_threshold;
  if (threshold) {
    if (!std::isfinite(*threshold) || *threshold < 0.0) {
      return fail(Error::invalid_input("kinetic threshold must be finite and non-negative"));
    }
    exact_threshold = exact_value(*threshold);
  }
  auto schedule = exact_events(exact_threshold);
  if (!schedule) {
    return fail(schedule.error());
  }
  KineticEventSchedule result;
  result.start = start_;
  result.end = end_;
  result.persistent_ties = schedule->persistent_ties;
  result.events.reserve(schedule->events.size());
  // Exact times closer together than floats can resolve remain separate events, even when their
  // published times agree.
  for (auto& [time, kinds] : schedule->events) {
    auto event = arithmetic::public_event(time, std::move(kinds));
    if (!event) {
      return fail(event.error());
    }
    result.events.push_back(std::move(*event));
  }
  return result;
}

Result<std::vector<KineticGraphState>> KineticFiltration::critical_graphs(double scale) const {
  std::vector<KineticGraphState> states;
  auto sampled = walk_critical_graphs(scale, &states);
  if (!sampled) {
    return fail(std::move(sampled.error()));
  }
  return states;
}

Result<void> KineticFiltration::check_critical_graphs(double scale) const {
  return walk_critical_graphs(scale, nullptr);
}

// Samples run in time order: start 0, end 4 and crossings at 1 and 3 give 0, 1/2, 1, 2, 3, 7/2, 4.
// With null states the same steps run and can refuse, but no graph is built.
Result<void> KineticFiltration::walk_critical_graphs(double scale,
                                                     std::vector<KineticGraphState>* states) const {
  if (!std::isfinite(scale) || scale < 0.0) {
    return fail(Error::invalid_input("kinetic graph scale must be finite and non-negative"));
  }
  return core::stop::guard([&]() -> Result<void> {
    const Exact level = exact_value(scale);
    const Exact start = exact_value(start_);
    const Exact end = exact_value(end_);
    PendingTimes pending(limits_.events);
    add_crossings(edges_, level, start, end, pending);
    auto crossings = std::move(pending).finish();

    auto push = [&](const Exact& time, KineticSample sample) -> Result<void> {
      core::cancel::poll();
      if (states == nullptr) {
        // Every graph has the filtration's vertices and its valid edges, so
        // the vertex count is all a graph could refuse.
        return SparseDistanceMatrix::check_triplets(n_, {});
      }
      // The graph is taken at the exact time, so an edge crossing the scale at an event is a true
      // tie and counts as active.
      auto graph = active_graph_at(time, level);
      if (!graph) {
        return fail(graph.error());
      }
      core::memory::make_room(*states, 1, "kinetic critical graphs");
      states->push_back(KineticGraphState{std::move(*graph), std::move(sample)});
      return {};
    };
    if (auto pushed = push(start, SampleStart{}); !pushed) {
      return fail(pushed.error());
    }
    // Points at start or at a key of crossings; map keys do not move, and both outlive the walk.
    const Exact* previous = &start;
    auto sample_midpoint = [&](const Exact& next) -> Result<void> {
      // No crossing lies between consecutive samples, so the graph at the midpoint stands for the
      // whole open interval. The rounded time is only a label.
      const Exact midpoint = (*previous + next) / 2;
      auto time = arithmetic::nearest_double(midpoint, "kinetic graph sample");
      if (!time) {
        return fail(time.error());
      }
      return push(midpoint, SampleMidpoint{*time});
    };
    for (auto& [time, kinds] : crossings) {
      if (auto pushed = sample_midpoint(time); !pushed) {
        return fail(pushed.error());
      }
      auto event = arithmetic::public_event(time, std::move(kinds));
      if (!event) {
        return fail(event.error());
      }
      if (auto pushed = push(time, SampleEvent{std::move(*event)}); !pushed) {
        return fail(pushed.error());
      }
      // Advances only after the event is sampled, so the next midpoint lies between this crossing
      // and the one after it.
      previous = &time;
    }
    // Without crossings previous is still start, and the walk yields three samples.
    if (auto pushed = sample_midpoint(end); !pushed) {
      return fail(pushed.error());
    }
    return push(end, SampleEnd{});
  });
}

}  // namespace kyven::kinetic
