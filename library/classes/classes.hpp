#pragma once

// Persistent H1 classes: barcodes explained by canonical class spaces with
// their identities, cocycles and provenance.
//   classes/model.hpp           the values that explained persistence returns
//                               and every later user of classes exchanges
//   classes/persistence.hpp     explained persistence and the lift through a
//                               collapse
//   classes/lift.hpp            the steps of the lift
//   classes/canonical.hpp       canonical spaces, bases and identities
//   classes/validation.hpp      the one check of a cocycle
//   classes/coefficients.hpp    a cocycle's coefficients by edge, as that
//                               check reads them
//   classes/provenance.hpp      the digest that binds a class to its graph
//   classes/active_graph.hpp    a graph read at many scales
//   classes/correspondence.hpp  the classes of two graph versions related
//   classes/record.hpp          the class record document: model, encoder,
//                               decoder, and a class from its record parts
// Refusals are InvalidInput; no limits of its own.

#include "classes/canonical.hpp"
#include "classes/correspondence.hpp"
#include "classes/model.hpp"
#include "classes/persistence.hpp"
#include "classes/record.hpp"
#include "classes/validation.hpp"
