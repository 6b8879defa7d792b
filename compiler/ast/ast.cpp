#include "compiler/ast/ast.hpp"

namespace kez::ast {
namespace {

using WorkList = std::vector<ExprKind>;

// While a thread is releasing an expression tree, the expressions destroyed
// along the way hand their kinds to this list instead of destroying them in
// place, so the depth of the C++ call stack stays constant however deep the
// tree is.
thread_local WorkList* active_release = nullptr;

bool has_no_children(const ExprKind& kind) {
  switch (kind.index()) {
    case 0:  // Int
    case 1:  // Float
    case 2:  // Str
    case 3:  // Bool
    case 6:  // Path
      return true;
    default:
      return false;
  }
}

// Set when the calling thread's reusable list has been destroyed: on the
// main thread that happens before the destructors of static objects run,
// and a static syntax tree freed then must not touch the dead list.
thread_local bool release_list_gone = false;

struct ReleaseList {
  WorkList items;
  ~ReleaseList() { release_list_gone = true; }
};

// Frees what `kind` owns and leaves it a leaf. The first release on a
// thread destroys the kind in place, which sends its child expressions to
// the list; they and their own children are then freed one at a time.
void release(ExprKind& kind) {
  if (active_release != nullptr) {
    active_release->push_back(std::move(kind));
    return;
  }
  WorkList late;
  WorkList* work = &late;
  if (!release_list_gone) {
    // Most releases are of small or moved-from trees; reusing one list per
    // thread keeps them from paying an allocation each.
    thread_local ReleaseList reused;
    work = &reused.items;
  }
  active_release = work;
  kind.emplace<ExprKind::Bool>();
  while (!work->empty()) {
    // Destroying `next` at the end of the iteration destroys its direct
    // child expressions, which land on `work` in turn.
    ExprKind next = std::move(work->back());
    work->pop_back();
  }
  active_release = nullptr;
}

}  // namespace

bool is_block_like(const ExprKind& kind) {
  switch (kind.index()) {
    case ExprKind::kLoopTag:
    case ExprKind::kMatchTag:
    case ExprKind::kIfTag:
    case ExprKind::kIfLetTag:
    case ExprKind::kBlockTag:
      return true;
    default:
      return false;
  }
}

Expr::Expr() : kind(ExprKind::Bool{}) {}
Expr::Expr(ExprKind kind_, ExprId id_, SourceRange range_)
    : kind(std::move(kind_)), id(id_), range(range_) {}
Expr::Expr(const Expr&) = default;
// A moved-from expression is left a leaf, so that destroying it later
// costs no release.
Expr::Expr(Expr&& other) noexcept : kind(std::move(other.kind)), id(other.id), range(other.range) {
  if (!has_no_children(other.kind)) other.kind.emplace<ExprKind::Bool>();
}
Expr& Expr::operator=(const Expr&) = default;
Expr& Expr::operator=(Expr&& other) noexcept {
  if (this == &other) return *this;
  // The old kind goes through the work list as a destructor's would.
  ExprKind old = std::exchange(kind, std::move(other.kind));
  id = other.id;
  range = other.range;
  if (!has_no_children(other.kind)) other.kind.emplace<ExprKind::Bool>();
  if (!has_no_children(old)) release(old);
  return *this;
}
Expr::~Expr() {
  if (!has_no_children(kind)) release(kind);
}

Block::Block() = default;
Block::Block(const Block&) = default;
Block::Block(Block&&) noexcept = default;
Block& Block::operator=(const Block&) = default;
Block& Block::operator=(Block&&) noexcept = default;
Block::~Block() = default;

namespace {
template <class F>
decltype(auto) with_attributes(Item& item, F&& f) {
  return std::visit([&](auto& node) -> decltype(auto) { return f(node.attributes); },
                    static_cast<Item::variant&>(item));
}
}  // namespace

void Item::set_attributes(std::vector<core::Attribute> attributes) {
  with_attributes(*this, [&](std::vector<core::Attribute>& slot) { slot = std::move(attributes); });
}

const std::vector<core::Attribute>& Item::attributes() const {
  return std::visit([](const auto& node) -> const std::vector<core::Attribute>& { return node.attributes; },
                    static_cast<const Item::variant&>(*this));
}

}  // namespace kez::ast
