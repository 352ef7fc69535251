#include <algorithm>
#include <cmath>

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
  if (!std::isfinite(da) || !std::isfinite(dv) || !std::isfinite(t)) {
    return false;
  }
  return t < start - arithmetic::float_filter_margin(std::abs(t) + std::abs(start)) ||
         t > end + arithmetic::float_filter_margin(std::abs(t) + std::abs(end));
}

// The times of a schedule as they arrive, refused once more distinct times
// than the limit have come.
class PendingTimes {
 public:
  explicit PendingTimes(std::uint64_t limit) : limit_(limit) {}

  void add(const Exact& time, KineticEventKind kind) {
    auto [at, inserted] = events_.try_emplace(time);
    if (inserted && events_.size() > limit_) {
      core::stop::raise(Error::invalid_input("kinetic event count exceeds the limit {}", limit_));
    }
    core::memory::make_room(at->second, 1, "kinetic event kinds");
    at->second.push_back(kind);
  }

  std::uint64_t size() const { return events_.size(); }

  // Each time's kinds in kind order, without repeats.
  std::map<Exact, std::vector<KineticEventKind>> finish() && {
    for (auto& [time, kinds] : events_) {
      std::sort(kinds.begin(), kinds.end());
      kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    }
    return std::move(events_);
  }

 private:
  std::uint64_t limit_;
  std::map<Exact, std::vector<KineticEventKind>> events_;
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
    if (edge.velocity == 0.0) {
      continue;
    }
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
  if (auto checked = check_pair_limit(); !checked) {
    return fail(checked.error());
  }
  return core::stop::guard([&]() -> Result<ExactEventSchedule> {
    const Exact start = exact_value(start_);
    const Exact end = exact_value(end_);
    const std::size_t m = edges_.size();
    std::vector<Exact> intercepts;
    std::vector<Exact> velocities;
    intercepts.reserve(m);
    velocities.reserve(m);
    for (const KineticEdge& edge : edges_) {
      intercepts.push_back(exact_value(edge.intercept));
      velocities.push_back(exact_value(edge.velocity));
    }
    PendingTimes pending(limits_.events);
    ExactEventSchedule schedule;
    const core::memory::Headroom headroom;
    Exact da;
    Exact dv;
    for (std::size_t i = 0; i < m; ++i) {
      // One row of pairs per block: at most m - 1 pairs.
      core::cancel::poll();
      headroom.check("kinetic event time", pending.size());
      const KineticEdge& first = edges_[i];
      for (std::size_t j = i + 1; j < m; ++j) {
        const KineticEdge& second = edges_[j];
        // Two floats differ exactly when their difference is nonzero.
        const double dv_float = first.velocity - second.velocity;
        if (dv_float == 0.0) {
          schedule.persistent_ties += first.intercept == second.intercept ? 1 : 0;
          continue;
        }
        if (kinetic_surely_outside(second.intercept - first.intercept, dv_float, start_, end_)) {
          continue;
        }
        mpq_sub(da.get_mpq_t(), intercepts[j].get_mpq_t(), intercepts[i].get_mpq_t());
        mpq_sub(dv.get_mpq_t(), velocities[i].get_mpq_t(), velocities[j].get_mpq_t());
        mpq_div(da.get_mpq_t(), da.get_mpq_t(), dv.get_mpq_t());
        if (start < da && da < end) {
          pending.add(da, OrderSwap{{first.u, first.v}, {second.u, second.v}});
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
  if (!std::isfinite(scale) || scale < 0.0) {
    return fail(Error::invalid_input("kinetic graph scale must be finite and non-negative"));
  }
  return core::stop::guard([&]() -> Result<std::vector<KineticGraphState>> {
    const Exact level = exact_value(scale);
    const Exact start = exact_value(start_);
    const Exact end = exact_value(end_);
    PendingTimes pending(limits_.events);
    add_crossings(edges_, level, start, end, pending);
    auto crossings = std::move(pending).finish();

    std::vector<KineticGraphState> states;
    auto push = [&](const Exact& time, KineticSample sample) -> Result<void> {
      core::cancel::poll();
      auto graph = active_graph_at(time, level);
      if (!graph) {
        return fail(graph.error());
      }
      core::memory::make_room(states, 1, "kinetic critical graphs");
      states.push_back(KineticGraphState{std::move(*graph), std::move(sample)});
      return {};
    };
    if (auto pushed = push(start, SampleStart{}); !pushed) {
      return fail(pushed.error());
    }
    const Exact* previous = &start;
    auto sample_midpoint = [&](const Exact& next) -> Result<void> {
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
      previous = &time;
    }
    if (auto pushed = sample_midpoint(end); !pushed) {
      return fail(pushed.error());
    }
    if (auto pushed = push(end, SampleEnd{}); !pushed) {
      return fail(pushed.error());
    }
    return states;
  });
}

}  // namespace kyven::kinetic
