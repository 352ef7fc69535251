#pragma once

// The proof trees of the monotone search: a tree follows the search's
// branching and says at each leaf why no completion below it beats the
// claim, so that an optimal or infeasible answer can be checked again
// without the search.
//   search/proof/model.hpp     the five node kinds, the limits and the words
//                              of a user's refusals (the search's own, and
//                              each user's that brings its own)
//   search/proof/helpers.hpp   what the builder and the verifier share: the
//                              counted nodes, checks and terms, and the
//                              checks a tree needs
//   search/proof/builder.hpp   the builder
//   search/proof/verifier.hpp  the verifier
//   search/proof/wire.hpp      the wire form of a tree and of a blocker family

#include "search/proof/builder.hpp"
#include "search/proof/helpers.hpp"
#include "search/proof/model.hpp"
#include "search/proof/verifier.hpp"
#include "search/proof/wire.hpp"
