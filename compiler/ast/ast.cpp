#include "compiler/ast/ast.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "common/core/stop.hpp"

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

// Shallow trees, nearly all of them, are freed by plain recursion, which
// moves nothing; only below this many nested expressions does the rest of a
// tree go through the work list. The frames per level are few and small.
constexpr unsigned kInPlaceDepth = 64;
thread_local unsigned in_place_depth = 0;

// Frees what `kind` owns and leaves it a leaf.
void free_children(ExprKind& kind) {
  if (active_release == nullptr && in_place_depth < kInPlaceDepth) {
    ++in_place_depth;
    kind.emplace<ExprKind::Bool>();
    --in_place_depth;
    return;
  }
  release(kind);
}

}  // namespace

Segments::Segments(std::vector<std::string> segments) {
  if (segments.size() == 1) {
    one_ = std::move(segments.front());
  } else {
    many_ = std::move(segments);
  }
}

bool operator==(const Segments& a, const Segments& b) { return std::ranges::equal(a, b); }

// Operands are boxed one expression per allocation, so the expression's size
// is what most of the tree costs per node; at 72 bytes a boxed one takes an
// 80-byte heap chunk on 64-bit hosts, at 80 to 88 bytes a 96-byte one. A
// kind that grows past 40 bytes grows every expression.
static_assert(sizeof(void*) != 8 || sizeof(Expr) <= 72, "an expression kind outgrew the expression size");

// A method call's box sits beside nearly one expression in ten; at 56 bytes
// it takes the heap's 64-byte chunk, at 57 to 80 an 80-byte one. A field's
// box fits the 48-byte chunk.
static_assert(sizeof(void*) != 8 || sizeof(expr_kind::MethodCallExtra) <= 56,
              "a method call's box outgrew its heap chunk");
static_assert(sizeof(void*) != 8 || sizeof(expr_kind::FieldExtra) <= 48, "a field's box outgrew its heap chunk");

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
  if (!has_no_children(old)) free_children(old);
  return *this;
}
Expr::~Expr() {
  if (!has_no_children(kind)) free_children(kind);
}

namespace {
// Words of the heap array that holds `size` flags: a power of two, so that
// growing one flag at a time copies the array only at the doublings.
std::size_t heap_words(std::size_t size) { return std::bit_ceil((size + 63) / 64); }
}  // namespace

std::uint64_t* BlankLines::words() const {
  std::uint64_t* words = nullptr;
  std::memcpy(&words, store_, sizeof words);
  return words;
}
void BlankLines::set_words(std::uint64_t* words) { std::memcpy(store_, &words, sizeof words); }
std::uint64_t BlankLines::inline_bits() const {
  std::uint64_t bits = 0;
  std::memcpy(&bits, store_, sizeof bits);
  return bits;
}
void BlankLines::set_inline_bits(std::uint64_t bits) { std::memcpy(store_, &bits, sizeof bits); }

BlankLines::BlankLines(const BlankLines& other) : size_(other.size_) {
  if (!other.on_heap()) {
    std::memcpy(store_, other.store_, sizeof store_);
    return;
  }
  const std::size_t count = heap_words(size_);
  auto* copy = new std::uint64_t[count];
  std::copy_n(other.words(), count, copy);
  set_words(copy);
}
BlankLines::BlankLines(BlankLines&& other) noexcept : size_(other.size_) {
  std::memcpy(store_, other.store_, sizeof store_);
  other.size_ = 0;
  other.set_inline_bits(0);
}
BlankLines& BlankLines::operator=(const BlankLines& other) {
  if (this != &other) *this = BlankLines(other);
  return *this;
}
BlankLines& BlankLines::operator=(BlankLines&& other) noexcept {
  if (this != &other) {
    clear();
    std::memcpy(store_, other.store_, sizeof store_);
    size_ = other.size_;
    other.size_ = 0;
    other.set_inline_bits(0);
  }
  return *this;
}
BlankLines::~BlankLines() { clear(); }

void BlankLines::clear() {
  if (on_heap()) delete[] words();
  size_ = 0;
  set_inline_bits(0);
}

void BlankLines::push_back(bool blank) {
  if (size_ == std::numeric_limits<std::uint32_t>::max()) core::internal_stop("too many statements in one block");
  const std::size_t index = size_;
  if (index < kInline) {
    if (blank) set_inline_bits(inline_bits() | (std::uint64_t{1} << index));
    ++size_;
    return;
  }
  // The array grows when the new flag starts a word beyond its length, and
  // the inline bits move out when the 65th flag arrives.
  const std::size_t have = index == kInline ? 0 : heap_words(index);
  const std::size_t need = heap_words(index + 1);
  if (need > have) {
    auto* grown = new std::uint64_t[need]();
    if (index == kInline) {
      grown[0] = inline_bits();
    } else {
      std::uint64_t* old = words();
      std::copy_n(old, have, grown);
      delete[] old;
    }
    set_words(grown);
  }
  if (blank) words()[index / 64] |= std::uint64_t{1} << (index % 64);
  ++size_;
}

bool BlankLines::operator[](std::size_t index) const {
  const std::uint64_t word = on_heap() ? words()[index / 64] : inline_bits();
  return ((word >> (index % 64)) & 1u) != 0;
}

bool operator==(const BlankLines& a, const BlankLines& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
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
