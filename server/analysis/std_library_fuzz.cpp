// Any declaration text either fails to index with one of the two build
// errors or gives an index whose lookups agree with its lists, and whose
// every member and function can be shown and typed without crashing: a
// standard-library directory named in the client's settings is user input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/core/stop.hpp"
#include "server/analysis/std_library.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kez::analysis;
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  kez::resources::StdLibrary library;
  library.declarations.push_back(kez::resources::StdSource{"f.kezi", std::make_shared<const std::string>(text)});

  const auto index = StdLibraryIndex::build(library);
  if (!index) {
    const std::string_view error = index.error();
    if (!error.starts_with("standard declaration `f.kezi` has syntax errors: [") &&
        !error.starts_with("standard symbol hash collision between `")) {
      kez::core::internal_stop("standard index failed with an unknown error");
    }
    return 0;
  }

  if (index->symbols().size() != index->members().size()) kez::core::internal_stop("member without its symbol");
  for (const StdType& type : index->types()) {
    const StdType* found = index->type_named(type.name);
    if (found == nullptr || found->name != type.name) kez::core::internal_stop("type lookup misses a type");
    if (type.def && (!is_std_type_def(*type.def) || index->type_def(type.name) != type.def)) {
      kez::core::internal_stop("type identity lookup misses a type");
    }
  }
  const Ty owners[] = {Ty::option(Ty::i64()), Ty::string(), Ty::result(Ty::unknown(), Ty::boolean())};
  for (const StdMember& member : index->members()) {
    static_cast<void>(member.signature());
    for (const Ty& owner : owners) {
      static_cast<void>(member.instantiate_with_owner_args(owner, {Ty::i64(), Ty::f64()}));
      static_cast<void>(member.instantiate_with_owner_args(std::nullopt, {}));
    }
  }
  for (const StdFunction& function : index->functions()) {
    const StdFunction* found = index->function_named(function.name);
    if (found == nullptr || found->name != function.name) kez::core::internal_stop("function lookup misses a function");
    static_cast<void>(function.signature());
    static_cast<void>(function.callable());
  }
  return 0;
}
