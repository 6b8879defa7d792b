// Any file infers without crashing: every body of it gets tables of its
// own arenas' sizes, the pass's own check that its loop and closure stacks
// end empty holds, and a second run gives the same result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/core/stop.hpp"
#include "server/analysis/infer_test_support.hpp"

namespace {

using namespace kez::analysis;

bool same(const InferenceResult& a, const InferenceResult& b) {
  return a.expr_types == b.expr_types && a.pat_types == b.pat_types && a.binding_types == b.binding_types &&
         a.call_infos == b.call_infos && a.diagnostics == b.diagnostics && a.owner == b.owner &&
         a.member_resolutions.size() == b.member_resolutions.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 14) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const testing::InferredFile file(text);
  for (const auto& [id, inferred] : file.bodies()) {
    const Body& body = inferred.lowered.body;
    const InferenceResult& result = inferred.result;
    if (result.expr_types.size() != body.exprs.size() || result.pat_types.size() != body.pats.size() ||
        result.binding_types.size() != body.bindings.size() || result.call_infos.size() != body.exprs.size() ||
        result.member_resolutions.size() != body.name_refs.size()) {
      kez::core::internal_stop("inference tables do not match the body");
    }
    if (!same(result, infer_body(body, inferred.resolution, file.map(), file.index()))) {
      kez::core::internal_stop("inference is not a function of its inputs");
    }
  }
  return 0;
}
