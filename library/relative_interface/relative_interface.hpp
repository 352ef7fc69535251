#pragma once

// Relative interface certificates: the checked filtered chain core of a
// complex taken relative to protected (separator) vertices over Z/p.
//   relative_interface/model.hpp         the records
//                                        (RelativeInterfaceCertificate) with
//                                        build, verify, compose_trusted,
//                                        encode and decode
//   relative_interface/validation.hpp    cell order, threshold, cell limits,
//                                        the protected subcomplex
//   relative_interface/chain.hpp         the chain-complex check, boundary
//                                        matrices
//   relative_interface/composition.hpp   cell lists to working cell maps and
//                                        back
//   relative_interface/cancellation.hpp  elementary cancellations and their
//                                        search
//   relative_interface/reduction.hpp     the core's reduction and its check
//   relative_interface/digest.hpp        the two digests
//   relative_interface/bounds.hpp        the held-term and work bounds
//   relative_interface/verify.hpp        verification's replay and result
//                                        checks
//   relative_interface/wire/             the "KYVENRI" writer and reader
// The error and limits are the reduction certificate's.

#include "relative_interface/model.hpp"
