// The engine's row threads, which live with the imaging operations below it (imaging/parallel.h), under
// the engine's names.
#pragma once

#include "standin/imaging/parallel.h"

namespace psdfile {

using imaging::parallel_indexes;
using imaging::threads_forced;
using imaging::work_threads;

}  // namespace psdfile
