/*
 * Runs the cohomology, circular and kinetic subcommands. A command function hands its parser and
 * its runner to dispatch::run_subcommand, and the runner turns the parsed options into reads,
 * library calls and printed lines. Options are judged before the graph or trajectory is read, and
 * failures come back as Result errors at the step that met them. Files are staged in the sink and
 * then published together, and the line that reports them is printed after publishing succeeds.
 * The runners share one set of cohomology limits, so a vertex count is admitted under the same
 * limits as the later computation.
 */
#include "cli/topology.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "circular/api.hpp"
#include "circular/workflow.hpp"
#include "classes/model.hpp"
#include "classes/record.hpp"
#include "cli/args/topology.hpp"
#include "cli/input.hpp"
#include "cohomology/api.hpp"
#include "core/float_text.hpp"
#include "core/order.hpp"
#include "files/path.hpp"
#include "io/matrices.hpp"
#include "kinetic/artifact/model.hpp"
#include "kinetic/model.hpp"

namespace kyven::cli::topology {

namespace {

using core::float_text::Shown;
using distances::SparseDistanceMatrix;

// The default limits, given alike to the option checks, the vertex-count checks and the
// computations. Different limits in one of these places could admit a graph that a later step
// refuses.
const cohomology::model::CohomologyLimits limits{};

// A graph input at a scale, through the pipeline's road.
Result<SparseDistanceMatrix> read_graph(const std::string& path,
                                        std::optional<args::InputFormat> format,
                                        std::uint64_t threads, double scale,
                                        const io::matrices::VertexCheck& admit = {}) {
  // The scale takes the place of the reader's threshold, so the graph has to be read again for
  // another scale.
  return input::read_proof_input(path, format, threads, scale, admit);
}

// --- cohomology ---

std::string cocycle_text(const std::vector<cohomology::model::CochainTerm>& terms) {
  // Terms are joined by a comma, with none before the first. Simplices [0, 1] and [1, 2] with
  // coefficients 1 and 2 give "[0, 1]:1, [1, 2]:2", and no terms give an empty text.
  std::string text;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    text += fmt::format("{}[{}]:{}", k == 0 ? "" : ", ", fmt::join(terms[k].simplex, ", "),
                        terms[k].coefficient);
  }
  return text;
}

// Computes and prints the space of INPUT, then, when OTHER is given, computes its space in the
// same way and prints how the two are related. A failure on OTHER still makes the command fail,
// though the first report is already out.
Result<void> run_cohomology(const args::CohomologyCli& cli, output::Sink& sink) {
  // The settings are refused before any file is read, and a graph's vertex
  // count before its rows are built.
  if (auto settings = cohomology::api::check_space_settings(cli.dimension, cli.scale,
                                                            cli.modulus, limits);
      !settings) {
    return settings;
  }
  // The lambda needs no capture because limits has namespace scope. It serves both graphs, so
  // OTHER meets the same vertex limit as INPUT.
  auto admit = [](std::uint64_t vertex_count) {
    return cohomology::api::check_vertex_count(vertex_count, limits);
  };
  auto graph = read_graph(cli.input, cli.format, cli.threads, cli.scale, admit);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto space =
      cohomology::api::cohomology_space(*graph, cli.dimension, cli.scale, cli.modulus, limits);
  if (!space) {
    return fail(std::move(space.error()));
  }
  // The rank printed is the number of basis classes, so it agrees with the count of basis lines
  // below it. The report is gathered in one string and printed by one call.
  std::string report =
      fmt::format("H{} at {} over Z/{} has rank {} and space id {}\n", cli.dimension,
                  Shown{cli.scale}, cli.modulus, space->classes.size(), bytes::to_hex(space->id));
  for (const auto& basis_class : space->classes) {
    report += fmt::format("basis {} {} [{}]\n", basis_class.index, bytes::to_hex(basis_class.id),
                          cocycle_text(basis_class.terms));
  }
  // The space stays printed whatever becomes of OTHER.
  if (auto printed = sink.out(report); !printed) {
    return printed;
  }
  // Without OTHER the command has succeeded here, and no relation is printed.
  if (!cli.other) {
    return {};
  }
  // A format given on the command line applies to both files. Without one, the reader gets an
  // empty format for OTHER too, not the format found for INPUT.
  auto other = read_graph(*cli.other, cli.format, cli.threads, cli.scale, admit);
  if (!other) {
    return fail(std::move(other.error()));
  }
  // Dimension, scale and modulus are those of the first space, so that the relation compares two
  // spaces of the same degree over the same field.
  auto other_space =
      cohomology::api::cohomology_space(*other, cli.dimension, cli.scale, cli.modulus, limits);
  if (!other_space) {
    return fail(std::move(other_space.error()));
  }
  // Each graph is passed beside the space computed from it, INPUT's pair first. Crossing the pairs
  // would set a space against a graph it does not belong to.
  auto relation =
      cohomology::api::cohomology_relation(*graph, *space, *other, *other_space, limits);
  if (!relation) {
    return fail(std::move(relation.error()));
  }
  return sink.out(fmt::format(
      "relation rank {} from image ranks {} and {}, kernel ranks {} and {}; isomorphism {}\n",
      relation->relation_rank, relation->old_image_rank, relation->new_image_rank,
      relation->old_kernel_rank, relation->new_kernel_rank, relation->is_isomorphism()));
}

// --- circular ---

Error refused(std::string message) { return Error::invalid_input(std::move(message)); }

// The parts of the class a record's document selects, checked against the
// record.
Result<classes::record::ClassParts> selected_class(const args::CircularCli& cli) {
  // The positions are read without asking whether they are set, so a caller must have found
  // class_positions present. The size test must come before the two elements are indexed below.
  const auto& positions = *cli.class_positions;
  if (positions.size() != 2) {
    return fail(refused("--class needs one class-space position and one basis position"));
  }
  auto bytes = input::read_bounded_artifact(cli.cocycle, cli.max_record_bytes,
                                            "persistent class record");
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  // The view borrows the buffer in bytes and copies nothing. That buffer lives until the function
  // returns, so it outlasts both the decoding and the selection below.
  auto document = classes::record::decode(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!document) {
    return fail(Error::invalid_input("persistent class record {} is invalid JSON: {}",
                                     files::display_name(cli.cocycle), document.error()));
  }
  // The first position picks the class space and the second the basis class within it.
  return classes::record::class_parts(*document, positions[0], positions[1]);
}

// What a class's options may not change, checked before the input is read:
// the options may only restate the class.
Result<void> check_class_options(const args::CircularCli& cli,
                                 const classes::record::ClassParts& parts) {
  // An omitted option passes, and a given one must repeat the record. With a record over modulus
  // 3, no --modulus or --modulus 3 is accepted, while --modulus 2 is refused.
  if (cli.scale && !core::order::same_bits(*cli.scale, parts.cocycle.scale)) {
    return fail(refused("--at differs from the selected persistent class scale"));
  }
  if (cli.modulus && *cli.modulus != parts.cocycle.modulus) {
    return fail(refused("--modulus differs from the selected persistent class field"));
  }
  return {};
}

// The request of raw rows alone: the scale and a modulus other than 0,
// which the row reader refuses at the first row.
Result<void> check_raw_options(double scale, std::uint32_t modulus) {
  if (modulus != 0) {
    if (auto checked = circular::api::check_cocycle_modulus(modulus); !checked) {
      return checked;
    }
  }
  return circular::api::check_cocycle_scale(scale);
}

// The run of raw cocycle rows at the scale.
Result<circular::workflow::CircularRun> raw_run(
    const args::CircularCli& cli, double scale, const SparseDistanceMatrix& graph,
    const circular::model::CircularCoordinateOptions& options) {
  // This is the same fallback that run_circular uses for its option check. The two must stay
  // alike, or the modulus that was checked would not be the one the rows are read with.
  const std::uint32_t modulus = cli.modulus.value_or(circular::model::default_modulus);
  auto rows = input::read_circular_cocycle_bounded(cli.cocycle, modulus, cli.max_record_bytes);
  if (!rows) {
    return fail(std::move(rows.error()));
  }
  // The rows become a cocycle on a particular graph at a particular scale, which is why raw rows
  // are handled after the graph is read, unlike a class record.
  auto cocycle = circular::api::cocycle_from_ripser_terms(graph, modulus, *rows, scale);
  if (!cocycle) {
    return fail(std::move(cocycle.error()));
  }
  return circular::workflow::CircularRun::of_cocycle(graph, *cocycle, options);
}

// Settles the scale first, from the class record or from --at, because the graph is cut at it.
// Then it reads the graph, makes the run, optionally continues it to OTHER, and encodes it. Files
// are staged along the way, but an error at any step before the publish call returns with none of
// them published.
Result<void> run_circular(const args::CircularCli& cli, output::Sink& sink) {
  circular::model::CircularCoordinateOptions options;
  options.limits = limits;
  options.tolerance = cli.tolerance;
  options.max_iterations = cli.max_iterations;

  // Nothing is read before the options are known to be sound and the
  // outputs to be writable.
  if (!cli.class_positions && !cli.scale) {
    // A class record carries its own scale, so --at may be left out with --class. Raw rows carry
    // none.
    return fail(refused("raw circular cocycle rows require --at"));
  }
  // The count is tested here as well as in selected_class, so that a wrong one is refused before
  // the outputs are examined and the record is read.
  if (cli.class_positions && cli.class_positions->size() != 2) {
    return fail(refused("--class needs one class-space position and one basis position"));
  }
  if (auto writable = output::check_outputs(args::circular_files(cli).outputs); !writable) {
    return writable;
  }
  if (auto checked = circular::api::check_options(options); !checked) {
    return checked;
  }
  // Holds a value exactly when --class was given, and so decides further down which kind of run is
  // made.
  std::optional<classes::record::ClassParts> parts;
  double scale = 0.0;
  if (cli.class_positions) {
    auto selected = selected_class(cli);
    if (!selected) {
      return fail(std::move(selected.error()));
    }
    parts = std::move(*selected);
    // The record's scale is used even when --at is given, since check_class_options lets --at
    // through when it matches.
    scale = parts->cocycle.scale;
    if (auto checked = check_class_options(cli, *parts); !checked) {
      return checked;
    }
  } else {
    // Raw rows without --at were refused above, so the scale is present on this branch.
    scale = *cli.scale;
    const std::uint32_t modulus = cli.modulus.value_or(circular::model::default_modulus);
    if (auto checked = check_raw_options(scale, modulus); !checked) {
      return checked;
    }
  }
  // The computation refuses a graph above the vertex limit of its
  // cohomology: refused before the graph's rows are built.
  auto admit = [](std::uint64_t vertex_count) {
    return cohomology::api::check_vertex_count(vertex_count, limits);
  };
  // The class or raw options have been judged by now, so a contradiction in them costs no graph
  // reading.
  auto graph = read_graph(cli.input, cli.format, cli.threads, scale, admit);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  // One branch alone is evaluated. The class branch gives up the contents of parts, which must not
  // be read after this point; the scale needed later was copied out above.
  auto run = parts ? circular::workflow::CircularRun::of_class(
                         *graph, classes::record::persistent_class(std::move(*parts)), options)
                   : raw_run(cli, scale, *graph, options);
  if (!run) {
    return fail(std::move(run.error()));
  }
  // Every file waits for the run to succeed.
  if (cli.phases) {
    // Staged ahead of the continuation, these phases still depend on it: if OTHER fails below, the
    // function returns before publishing.
    sink.stage(*cli.phases, input::phases_text(run->coordinate().phases), "");
  }
  // The second graph lives as long as the run that borrows it.
  std::optional<SparseDistanceMatrix> other;
  if (cli.other) {
    auto read = read_graph(*cli.other, cli.format, cli.threads, scale, admit);
    if (!read) {
      return fail(std::move(read.error()));
    }
    // The graph is moved to its lasting place before the run sees it. Continuing to the local
    // result instead would leave the run borrowing a graph that ends with this block.
    other = std::move(*read);
    auto continued = run->continue_to(*other);
    if (!continued) {
      return fail(std::move(continued.error()));
    }
    // The name serves both the refusal below and the note on standard error, and a failure to
    // write that note is ignored.
    const auto kind = cohomology::model::debug_name((*continued)->continuation.kind);
    if (cli.continued_phases) {
      // A continuation without a coordinate is an error when its phases were asked for. Otherwise
      // it is merely reported, and the artifact is still written.
      if (!(*continued)->coordinate) {
        return fail(
            Error::invalid_input("continued phases need a unique continuation, got {}", kind));
      }
      sink.stage(*cli.continued_phases, input::phases_text((*continued)->coordinate->phases), "");
    }
    (void)sink.err(fmt::format("circular continuation: {}, ambiguity rank {}\n", kind,
                               (*continued)->continuation.ambiguity.size()));
  }
  // Encoding follows continue_to, so that the run is encoded after any continuation has been made.
  auto encoded = run->encode();
  if (!encoded) {
    return fail(std::move(encoded.error()));
  }
  // Only the bytes are moved out. The summary is a separate member of encoded and can still be
  // read for the closing line.
  sink.stage(cli.output, std::move(encoded->bytes), "");
  // One call publishes the artifact together with any phases staged above, and the success line
  // waits for it.
  if (auto published = sink.publish(); !published) {
    return published;
  }
  const auto& summary = encoded->summary;
  return sink.out(fmt::format("wrote {} circular states, {} coordinates, and {} active edges to {}\n",
                              summary.states, summary.coordinates, summary.active_edges,
                              files::display_name(cli.output)));
}

// --- kinetic ---

// The fixed limits of every kinetic run; only the artifact's byte limit is an
// option.
const kinetic::KineticLimits kinetic_limits{};
const ::kyven::zigzag::ZigzagLimits kinetic_zigzag_limits{};

// The visitor for the kinds of a kinetic event. std::visit needs a call for each alternative of
// the variant, so a new kind has to get its own overload here before the code compiles.
struct KineticKindText {
  std::string operator()(const kinetic::ThresholdCrossing& crossing) const {
    return fmt::format("threshold ({}, {})", crossing.edge.u, crossing.edge.v);
  }
  std::string operator()(const kinetic::OrderSwap& swap) const {
    return fmt::format("order ({}, {}) with ({}, {})", swap.first.u, swap.first.v, swap.second.u,
                       swap.second.v);
  }
};

std::string kinetic_event_line(const kinetic::KineticEvent& event) {
  std::string kinds;
  // An event may hold several kinds, which share one line. A crossing of edge (0, 3) and a swap of
  // (0, 1) with (1, 2) read "threshold (0, 3), order (0, 1) with (1, 2)".
  for (std::size_t k = 0; k < event.kinds.size(); ++k) {
    if (k != 0) {
      kinds += ", ";
    }
    kinds += std::visit(KineticKindText{}, event.kinds[k]);
  }
  return fmt::format("event {} in [{}, {}]: {}\n", Shown{event.time}, Shown{event.lower},
                     Shown{event.upper}, kinds);
}

// The zigzag at the scale, published at path, then its lines.
Result<void> write_kinetic_zigzag(const args::KineticCli& cli,
                                  const kinetic::KineticFiltration& filtration, double scale,
                                  std::uint64_t dimension, output::Sink& sink) {
  using kinetic::artifact::KineticZigzagArtifact;
  // The braces fill the members by position, so the order here must follow the declaration. The
  // same limits bound both the building and the encoding.
  const kinetic::artifact::KineticZigzagLimits zigzag_limits{limits, kinetic_zigzag_limits,
                                                             cli.max_artifact_bytes, kinetic_limits};
  auto built =
      KineticZigzagArtifact::build(filtration, dimension, cli.modulus, zigzag_limits, scale);
  if (!built) {
    return fail(std::move(built.error()));
  }
  // The names are bound into built, not copied, so built must live until the report is finished.
  const auto& [artifact, zigzag] = *built;
  auto encoded = artifact.encode(zigzag_limits);
  if (!encoded) {
    return fail(std::move(encoded.error()));
  }
  // The size is taken before the bytes are moved into the sink, since a moved-from buffer need not
  // keep it.
  const std::uint64_t byte_count = encoded->size();
  // The path is dereferenced without a test: the caller comes here only when --zigzag was given.
  sink.stage(*cli.zigzag, std::move(*encoded), "");
  if (auto published = sink.publish(); !published) {
    return published;
  }
  // Claims count distinct interval spaces, while copies adds up their multiplicities. Two claims
  // with multiplicities 2 and 3 are reported as 2 interval spaces and 5 interval copies.
  std::uint64_t copies = 0;
  for (const auto& claim : artifact.claims) {
    copies += claim.multiplicity;
  }
  std::string report = fmt::format(
      "wrote H{} kinetic zigzag with {} nodes, {} arrows, {} interval spaces, {} interval "
      "copies, and {} bytes\n",
      dimension, artifact.node_ranks.size(), artifact.arrow_ranks.size(), artifact.claims.size(),
      copies, byte_count);
  // Both ends belong to the interval as printed: start 2 and end 4 appear as [2..=4].
  for (const auto& interval : zigzag.barcode.intervals) {
    report += fmt::format("zigzag [{}..={}] multiplicity {} id {}\n", interval.start,
                          interval.end, interval.multiplicity, bytes::to_hex(interval.id));
  }
  return sink.out(report);
}

// Each step's lines are printed before the next step runs, so that they stay
// when a later step fails.
Result<void> run_kinetic(const args::KineticCli& cli, output::Sink& sink) {
  // The zigzag comes last, after every event is printed: a path it cannot
  // take is refused before anything is read or printed.
  if (auto writable = output::check_outputs(args::kinetic_files(cli).outputs); !writable) {
    return writable;
  }
  // The options of the class relations are judged before the trajectory is
  // read.
  if (cli.scale && cli.dimension) {
    // Relations are computed when both a scale and a dimension are given. With either one missing
    // there is nothing to check, and the run ends after the event schedule.
    if (auto checked = cohomology::api::check_space_options(*cli.dimension, cli.modulus, limits);
        !checked) {
      return checked;
    }
  }
  // The artifact's byte limit bounds this input file as well, so lowering it for the zigzag also
  // lowers the size of trajectory accepted.
  auto edges = input::read_kinetic_edges(cli.input, cli.max_artifact_bytes);
  if (!edges) {
    return fail(std::move(edges.error()));
  }
  auto filtration = kinetic::KineticFiltration::create(cli.vertices, std::move(*edges),
                                                       kinetic_limits, cli.start, cli.end);
  if (!filtration) {
    return fail(std::move(filtration.error()));
  }
  // The scale is passed on as an optional, since the schedule is made with or without one.
  auto schedule = filtration->events(cli.scale);
  if (!schedule) {
    return fail(std::move(schedule.error()));
  }
  output::BufferedOut out(sink);
  out.write(fmt::format("certified {} isolated events and {} persistent ties on [{}, {}]\n",
                        schedule->events.size(), schedule->persistent_ties,
                        Shown{schedule->start}, Shown{schedule->end}));
  for (const auto& event : schedule->events) {
    out.write(kinetic_event_line(event));
  }
  // The event lines are flushed before the relations are computed, or a failure there could return
  // with them still held in the buffer.
  if (auto flushed = out.flush(); !flushed) {
    return flushed;
  }
  // Past this test both options are set, which the dereferences below and the zigzag call depend
  // on.
  if (!cli.scale || !cli.dimension) {
    return {};
  }
  auto changes =
      filtration->cohomology_events(*cli.dimension, cli.modulus, limits, *cli.scale);
  if (!changes) {
    return fail(std::move(changes.error()));
  }
  for (const auto& change : *changes) {
    out.write(fmt::format("H{} event {}: rank {} to {}, relation rank {}\n", *cli.dimension,
                          Shown{change.event.time}, change.before_rank, change.after_rank,
                          change.relation.relation_rank));
  }
  // The zigzag writer prints to the sink directly, not through this buffer. Flushing first keeps
  // the relation lines ahead of its report.
  if (auto flushed = out.flush(); !flushed) {
    return flushed;
  }
  if (!cli.zigzag) {
    return {};
  }
  return write_kinetic_zigzag(cli, *filtration, *cli.scale, *cli.dimension, sink);
}

}  // namespace

// Parser and runner are template arguments, so the runner must accept exactly what the parser
// yields. The name is passed on for dispatch to use with the arguments.
int cohomology_command(dispatch::Arguments arguments, output::Sink& sink) {
  return dispatch::run_subcommand<&args::parse_cohomology, &run_cohomology>(
      "cohomology", std::move(arguments), sink);
}

int circular_command(dispatch::Arguments arguments, output::Sink& sink) {
  return dispatch::run_subcommand<&args::parse_circular, &run_circular>(
      "circular", std::move(arguments), sink);
}

int kinetic_command(dispatch::Arguments arguments, output::Sink& sink) {
  return dispatch::run_subcommand<&args::parse_kinetic, &run_kinetic>("kinetic",
                                                                       std::move(arguments), sink);
}

}  // namespace kyven::cli::topology
