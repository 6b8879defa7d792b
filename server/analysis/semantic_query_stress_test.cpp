// Threads ask a snapshot for inference and build reference indexes through
// the inferring test builder while the host edits, swaps the standard
// library and removes files and roots by copy-on-write. Built to run under
// ThreadSanitizer (make tsan); every answer is compared with a computation
// from scratch on the snapshot's own text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/analysis/body.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/reference_index.hpp"
#include "server/analysis/reference_index_test_support.hpp"
#include "server/analysis/scope.hpp"
#include "server/analysis/std_library.hpp"
#include "server/analysis/stress_test_support.hpp"

namespace kez::analysis {
namespace {

using testing::SnapshotCheckers;
using testing::StressWorkspace;

constexpr std::uint32_t kQueryFiles = 6;

// Same-length edits change one digit; every fourth version adds an item.
std::string query_file_text(std::uint32_t file, std::uint32_t version) {
  const std::string n = std::to_string(file);
  std::string out = "fn f" + n + "(a: i64) -> i64 { let x = a + " + std::to_string(version % 10) + "; x }\n";
  out += "fn g" + n + "() -> String { \"s\" + " + std::to_string(version % 7) + " }\n";
  out += "struct S" + n + " { x: i64 }\n";
  out += "impl S" + n + " { fn get(&self) -> i64 { self.x + f" + n + "(1) } }\n";
  if (version % 4 == 0) out += "fn extra" + n + "() -> bool { 1 == 2 }\n";
  return out;
}

bool same_result(const InferenceResult& a, const InferenceResult& b) {
  return a.expr_types == b.expr_types && a.pat_types == b.pat_types && a.binding_types == b.binding_types &&
         a.diagnostics == b.diagnostics && a.call_infos == b.call_infos;
}

// The inference of the definition at `id`, from a lowering of the text done
// here; none for a definition without a body.
std::optional<InferenceResult> from_scratch(const BaseDb& db, const DefMap& map, const MemberIndex& members,
                                            DefId id) {
  const Definition* definition = map.definition(id);
  if (definition == nullptr) return std::nullopt;
  const FileText text = db.file_text(definition->range.file);
  if (text == nullptr) return std::nullopt;
  const syntax::Parse parsed = syntax::parse_source_file(*text);
  std::optional<LoweredBody> lowered;
  if (definition->kind == DefinitionKind::Chunk) {
    lowered = lower_chunk_body(id, definition->range.file, parsed.root);
  } else if (definition->function_kind == FunctionKind::Plain || definition->function_kind == FunctionKind::ImplMethod) {
    for (const auto& event : parsed.root.preorder()) {
      if (event.kind == syntax::WalkEventKind::Enter && event.element.kind() == syntax::SyntaxKind::FnDecl &&
          event.element.text_range() == definition->range.range) {
        lowered = lower_fn_body(id, definition->range.file, event.element);
        break;
      }
    }
  }
  if (!lowered) return std::nullopt;
  const BodyScopes scopes = BodyScopes::build(lowered->body);
  const BodyResolution resolution = BodyResolution::resolve_body(lowered->body, scopes);
  return infer_body(lowered->body, resolution, map, members);
}

// Returns the number of answers that differ from scratch.
int check_snapshot(const std::shared_ptr<const BaseDb>& db, const CancelFlag& cancel) {
  int wrong = 0;
  for (std::uint32_t raw = 1; raw <= kQueryFiles; ++raw) {
    const FileId file{raw};
    if (db->file_text(file) == nullptr) continue;
    const auto map = db->def_map(file);
    const MemberIndex members = MemberIndex::build_shared(map, db->standard_library());
    for (const Definition& definition : map->definitions()) {
      const auto cached = db->infer(definition.id);
      const auto fresh = from_scratch(*db, *map, members, definition.id);
      if ((cached != nullptr) != fresh.has_value()) {
        ++wrong;
      } else if (fresh && !same_result(*cached, *fresh)) {
        ++wrong;
      }
    }
  }
  // The reference index, cancellable: a cancelled build answers nothing,
  // a finished one holds an inference for every definition with a body.
  if (const auto index = db->project_reference_index_cancellable(StressWorkspace::kProject, cancel)) {
    const auto* inferring = dynamic_cast<const testing::InferringReferenceIndex*>(index.get());
    if (inferring == nullptr) return wrong + 1;
    for (const auto& [id, result] : inferring->inferred) {
      const auto again = db->infer(id);
      if ((again != nullptr) != (result != nullptr)) {
        ++wrong;
      } else if (result && !same_result(*result, *again)) {
        ++wrong;
      }
    }
  }
  return wrong;
}

TEST(SemanticQueryStress, InferenceUnderSnapshotsEqualsAComputationFromScratch) {
  testing::InstalledInferringIndex installed;
  StressWorkspace workspace(kQueryFiles, &query_file_text, 4242);
  std::shared_ptr<BaseDb>& db = workspace.db();
  workspace.open(StressWorkspace::main_project());

  SnapshotCheckers checkers(3, [](int, const std::shared_ptr<const BaseDb>& snapshot, const CancelFlag& cancel) {
    return check_snapshot(snapshot, cancel);
  });
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  checkers.publish(db, cancel);

  for (std::uint32_t step = 1; step <= 150; ++step) {
    if (workspace.next(2) == 0) checkers.withdraw();
    // A build in flight may be told to stop at any time.
    if (workspace.next(3) == 0) cancel->store(true, std::memory_order_release);
    workspace.random_edit(step, [&](Change& change, std::uint32_t kind) {
      const std::uint32_t f = workspace.next_file();
      if (kind < 3) {
        workspace.set_text(change, f, step);
      } else if (f % 3 != 0 || workspace.extra_present()) {
        if (workspace.next(2) == 0) {
          change.remove_file(FileId{f});
        } else {
          workspace.set_file(change, f, StressWorkspace::home_root(f), step);
        }
      }
    });
    if (cancel->load()) cancel = std::make_shared<std::atomic<bool>>(false);
    checkers.publish(db, cancel);
  }
  checkers.finish(6);

  EXPECT_EQ(checkers.wrong(), 0);
  EXPECT_EQ(check_snapshot(db, never_cancelled()), 0);
  // The uncancelled build of the final state is cached and complete.
  const auto index = db->project_reference_index(StressWorkspace::kProject);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(db->project_reference_index(StressWorkspace::kProject), index);
}

}  // namespace
}  // namespace kez::analysis
