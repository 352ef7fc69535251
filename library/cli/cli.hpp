#pragma once

// The `kyven` command: the library computes and encodes; the command reads,
// calls, prints and writes.
//   cli/dispatch.hpp         the entry: run_cli hands the whole argument
//                            vector to a subcommand's handler or to the main
//                            command and returns its exit status
//   cli/args/                the option tables and the one parser
//   cli/input.hpp            reading the command's files
//   cli/output.hpp           where its text goes
//   cli/compute.hpp          the main command's run
//   cli/diagram.hpp          its printed forms
//   cli/class_record.hpp     its class record file
//   cli/topology.hpp         cohomology, circular and kinetic
//   cli/portfolio.hpp        collapse-portfolio
//   cli/interface.hpp        interface and merge-interfaces
//   cli/index.hpp            prove and index
//   cli/synthesis.hpp        intervene-cohomology and plan-links
//   cli/coverage.hpp         cover and cover-affine
//   cli/coverage_geometry.hpp  the planar coordinate files of cover
//   cli/intervene.hpp        intervene
//   cli/verify_collapse.hpp  verify-collapse
//   cli/verify_atlas.hpp     verify-atlas, verify-trajectory and
//                            verify-intervention
//   cli/verify_program.hpp   verify-program and verify-program-trace
//   cli/verify_artifact.hpp  what the verify commands share
//   cli/bipersistence/       bipersistence

#include "cli/dispatch.hpp"
