#include "cli/process.h"

#include "runtime/error.h"

namespace filmlook::cli {

FileResult processFile(Script& script, const Job& job, const RunContext& ctx) {
  if (!job.refused.empty()) throw Error(job.refused);
  return process::processFile(script, job.input, job.output, job.format,
                              {ctx.options, ctx.styles, ctx.launch, ctx.warn});
}

}  // namespace filmlook::cli
