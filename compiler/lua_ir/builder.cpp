/*
 * Builds a tree of Lua statements by appending to the innermost open block. Open blocks form a
 * stack of frames with the root at the bottom; a `begin_` call pushes a frame, and `end_block`
 * turns the top frame into one statement and appends it to the block below. `current_` caches the
 * block being filled and is recomputed whenever the frames change. Source anchors live on a
 * separate stack whose top is read at each append. The root block can be handed out only when no
 * other frame is open, and calls out of order end in `core::internal_stop`.
 */
#include "compiler/lua_ir/builder.hpp"

#include <utility>

#include "common/core/stop.hpp"

namespace kez::lua_ir {

namespace {
constexpr std::size_t kFirstBlockRoom = 4;
}  // namespace

InlineStatement InlineStatement::expression(Expr call) {
  if (!call.is_call()) core::internal_stop("Lua expression statements must be function calls");
  return {Expression{std::move(call)}};
}

// Returns one explicit nil. In Lua that differs from a bare `return`, which yields no values, when
// the results are counted or passed on.
InlineStatement InlineStatement::return_nil() { return {Return{ExprList{Expr::nil()}}}; }

InlineStatement InlineStatement::return_value(Expr value) { return {Return{ExprList{std::move(value)}}}; }

// The root frame exists from the start, so `open_frames()` is 1 while no nested block is open.
Builder::Builder() {
  frames_.push_back(Frame{Frame::Root{}});
  refresh_current();
}

void Builder::no_open_frame() { core::internal_stop("root frame exists"); }

// The pointer leads into vector storage: a push onto `frames_` or onto an if's branches may
// reallocate and leave it dangling, so callers refresh right after such a change. With no frames
// left it becomes null, which `current_block` turns into a stop.
void Builder::refresh_current() {
  if (frames_.empty()) {
    current_ = nullptr;
    return;
  }
  current_ = &std::visit(
      [](auto& frame) -> Block& {
        using T = std::decay_t<decltype(frame)>;
        // An if is the one frame with several bodies; `in_else` and `current` select which of them
        // receives statements.
        if constexpr (std::is_same_v<T, Frame::If>) {
          if (frame.in_else) {
            if (!frame.else_block) core::internal_stop("active else body exists");
            return *frame.else_block;
          }
          return frame.branches[frame.current].body;
        } else {
          return frame.body;
        }
      },
      frames_.back().node);
}

void Builder::statement(Statement&& statement) {
  std::optional<SourceRange> anchor;
  if (!anchors_.empty()) anchor = anchors_.back();
  Block& block = current_block();
  // Most blocks hold a few statements: room for them at once spares the
  // one, two, four growth steps.
  if (block.entries.capacity() == 0) block.entries.reserve(kFirstBlockRoom);
  // The statement is held as a shared constant, which lets `replay` put the same object into
  // another block without copying it.
  block.entries.push_back(Entry{std::make_shared<const AnchoredStatement>(std::move(statement), anchor)});
}

void Builder::replay(const Entry& entry) {
  // Going through `blank()` keeps the rule against two blank entries in a row across the seam
  // between the replayed block and this one.
  if (entry.is_blank()) {
    blank();
    return;
  }
  // The shared statement is constant, so giving it the current anchor takes a copy wrapped anew by
  // `statement`.
  if (!entry.statement->anchor && !anchors_.empty()) {
    statement(Statement(entry.statement->statement));
    return;
  }
  Block& block = current_block();
  if (block.entries.capacity() == 0) block.entries.reserve(kFirstBlockRoom);
  block.entries.push_back(entry);
}

void Builder::mark_outlived() { core::internal_stop("a builder mark outlives its block"); }

void Builder::insert_local(const Mark& mark, std::string name, Expr value) {
  if (frames_.size() != mark.frames) mark_outlived();
  Block& block = current_block();
  // A mark equal to the size is valid and inserts at the end. With mark 2 in a block of 5 entries,
  // the local becomes entry 2 and the old entries 2 to 4 become 3 to 5. Another saved mark that is
  // also 2 then lies before the new local.
  if (mark.entries > block.entries.size()) mark_outlived();
  std::optional<SourceRange> anchor;
  if (!anchors_.empty()) anchor = anchors_.back();
  ExprList values;
  values.push_back(std::move(value));
  Statement local{Statement::Local{{std::move(name)}, std::move(values)}};
  block.entries.insert(block.entries.begin() + static_cast<std::ptrdiff_t>(mark.entries),
                       Entry{std::make_shared<const AnchoredStatement>(std::move(local), anchor)});
}

void Builder::blank() {
  Block& block = current_block();
  // A blank after a blank is dropped and leaves the entry count unchanged, but one at the start of
  // an empty block is kept.
  if (!block.entries.empty() && block.entries.back().is_blank()) return;
  block.entries.push_back(Entry{});
}

void Builder::expression(Expr call) {
  if (!call.is_call()) core::internal_stop("Lua expression statements must be function calls");
  statement(Statement{Statement::Call{std::move(call)}});
}

void Builder::assign(Expr target, Expr value) {
  ExprList targets;
  targets.push_back(std::move(target));
  ExprList values;
  values.push_back(std::move(value));
  statement(Statement{Statement::Assign{std::move(targets), std::move(values)}});
}

void Builder::local(std::vector<std::string> names, ExprList values) {
  if (names.empty()) core::internal_stop("Lua local declaration needs a name");
  // Fewer values than names are fine, since Lua sets the remaining names to nil: `local a, b = 1`
  // passes, `local a = 1, 2` stops.
  if (values.size() > names.size()) core::internal_stop("Lua local declaration has more values than names");
  statement(Statement{Statement::Local{std::move(names), std::move(values)}});
}

void Builder::label(std::string label) { statement(Statement{Statement::Label{std::move(label)}}); }

void Builder::return_table(std::vector<std::pair<std::string, Expr>> pairs) {
  ExprList values;
  values.push_back(Expr::named_table(std::move(pairs)));
  statement(Statement{Statement::Return{std::move(values)}});
}

// Opens no frame, so later statements still go to the same block and no `end_block` belongs to it.
void Builder::compact_if(Expr condition, std::vector<InlineStatement> body) {
  if (body.empty()) core::internal_stop("compact if needs a body");
  statement(Statement{Statement::CompactIf{std::move(condition), std::move(body)}});
}

void Builder::begin_do() {
  push_frame<Frame::Do>();
  refresh_current();
}

void Builder::begin_while(Expr condition) {
  // The parts are matched by position to the fields of `Frame::While`, so the order here must
  // follow the order there.
  push_frame<Frame::While>(std::move(condition), Block{});
  refresh_current();
}

void Builder::begin_numeric_for_with_step(std::string variable, Expr start, Expr end, std::optional<Expr> step) {
  push_frame<Frame::NumericFor>(std::move(variable), std::move(start), std::move(end), std::move(step), Block{});
  refresh_current();
}

void Builder::begin_function(FunctionTarget target, std::vector<std::string> parameters) {
  push_frame<Frame::Function>(std::move(target), std::move(parameters), Block{});
  refresh_current();
}

void Builder::begin_if(Expr condition) {
  Frame::If& frame = push_frame<Frame::If>();
  // `current` starts at 0 and so already selects this first branch.
  frame.branches.push_back(IfBranch{{}, std::move(condition)});
  refresh_current();
}

void Builder::begin_else_if(Expr condition) {
  // Only the top frame is considered, so blocks opened inside the previous branch must be closed
  // first.
  Frame::If* frame = frames_.empty() ? nullptr : std::get_if<Frame::If>(&frames_.back().node);
  if (frame == nullptr) core::internal_stop("elseif outside an if frame");
  if (frame->else_block) core::internal_stop("elseif after else");
  frame->branches.push_back(IfBranch{{}, std::move(condition)});
  frame->current = frame->branches.size() - 1;
  frame->in_else = false;
  refresh_current();
}

void Builder::begin_else() {
  Frame::If* frame = frames_.empty() ? nullptr : std::get_if<Frame::If>(&frames_.back().node);
  if (frame == nullptr) core::internal_stop("else outside an if frame");
  if (frame->else_block) core::internal_stop("duplicate else");
  // The block's presence is also what rejects a later `elseif` or a second `else`.
  frame->else_block.emplace();
  frame->in_else = true;
  refresh_current();
}

void Builder::end_block() {
  if (frames_.size() < 2) core::internal_stop("cannot close the root Lua block");
  // The frame's parts move straight into the statement; the emptied frame
  // goes after, before the statement is appended to the block below it.
  Statement closed = std::visit(
      [](auto& frame) -> Statement {
        using T = std::decay_t<decltype(frame)>;
        if constexpr (std::is_same_v<T, Frame::Root>) {
          core::internal_stop("root Lua frame above another frame");
        } else if constexpr (std::is_same_v<T, Frame::Do>) {
          return Statement{Statement::Do{std::move(frame.body)}};
        } else if constexpr (std::is_same_v<T, Frame::While>) {
          return Statement{Statement::While{std::move(frame.condition), std::move(frame.body)}};
        } else if constexpr (std::is_same_v<T, Frame::NumericFor>) {
          auto bounds = std::make_shared<const Statement::NumericFor::Bounds>(
              Statement::NumericFor::Bounds{std::move(frame.start), std::move(frame.end), std::move(frame.step)});
          return Statement{
              Statement::NumericFor{std::move(frame.variable), std::move(bounds), std::move(frame.body)}};
        } else if constexpr (std::is_same_v<T, Frame::Function>) {
          return Statement{
              Statement::Function{std::move(frame.target), std::move(frame.parameters), std::move(frame.body)}};
        } else {
          return Statement{Statement::If{std::move(frame.branches), std::move(frame.else_block)}};
        }
      },
      frames_.back().node);
  frames_.pop_back();
  // Must come before the append: until then `current_` still points into the frame just removed.
  refresh_current();
  statement(std::move(closed));
}

void Builder::anchor_underflow() { core::internal_stop("Lua source anchor stack underflow"); }

Block Builder::finish() && {
  if (frames_.size() != 1) core::internal_stop("unclosed Lua IR frame");
  Frame root = std::move(frames_.back());
  frames_.pop_back();
  // Leaves `current_` null, so appending to the consumed builder stops instead of writing to a
  // block that has moved away.
  refresh_current();
  auto* body = std::get_if<Frame::Root>(&root.node);
  if (body == nullptr) core::internal_stop("root Lua frame is at the bottom");
  return std::move(body->body);
}

Block Builder::take_root() {
  if (frames_.size() != 1) core::internal_stop("Lua IR root taken while a block is open");
  auto* body = std::get_if<Frame::Root>(&frames_.back().node);
  if (body == nullptr) core::internal_stop("root Lua frame is at the bottom");
  // The root frame stays where it is, so `current_` remains valid and filling can go on. Entries
  // count from zero again, so marks taken earlier no longer fit.
  return std::exchange(body->body, Block{});
}

}  // namespace kez::lua_ir
