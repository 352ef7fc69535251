#pragma once

// The durable interface store: shard certificates over a common separator
// folded left to right into one relative interface certificate, in a
// crash-safe directory.
//   distributed/model.hpp    the error, ArtifactId, the manifest, the fold
//                            progress and the commit's records
//   distributed/store.hpp    DurableInterfaceStore: layout, put and get,
//                            manifests, progress and the commit
//   distributed/fs.hpp       bounded reads, atomic publication and directory
//                            flushes in the store's words
//   distributed/compose.hpp  the certificate steps of a commit and the job
//                            identifier
//   distributed/wire/        the "KYVENDM" and "KYVENDW" reader
// Failures are DistributedInterfaceError, shown behind
// "distributed interface: ".

#include "distributed/compose.hpp"
#include "distributed/fs.hpp"
#include "distributed/model.hpp"
#include "distributed/store.hpp"
#include "distributed/wire/reader.hpp"
