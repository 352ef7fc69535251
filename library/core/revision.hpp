#pragma once

namespace kyven::core::revision {

// The release and the source revision the build was made from. They live in
// one generated file so that a new commit recompiles that file alone.
const char* version();
const char* git_hash();

}  // namespace kyven::core::revision
