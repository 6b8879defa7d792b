/*
 * Builds, inspects, prints and compares the checker's types. A type is a tag plus, for tags that
 * need more, a shared record holding names, ids and inner types. The factories fill a record and
 * pass it through one common step that measures it and enforces the size limits before attaching
 * it to a tag. Accessors check the tag before touching the record and return a neutral value when
 * the question does not fit, so callers may ask any type. Printing and equality walk the inner
 * types recursively and rely on those limits to stay bounded.
 */
#include "compiler/typeck/ty.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "compiler/typeck/iter.hpp"

namespace kez::typeck {

// Which members carry meaning depends on the tag of the type that owns the record; the rest keep
// their defaults, so equality can compare them all without looking at the tag.
struct Ty::Payload {
  std::uint32_t id_file = 0;  // DefId value, or the parameter id's file
  std::uint32_t id_local = 0; // the parameter id's local number
  std::string ident;
  std::vector<Ty> types;  // inner types; Fn keeps its return type last
  std::shared_ptr<const IterDraft> draft;
  // Derived from the inner types in make(). The default of 1 is also what a type without a record
  // reports.
  std::uint32_t depth = 1;
  std::uint32_t nodes = 1;
};

namespace {
// The accessors return references, so their fallback values need static storage to outlive the
// call.
const Ty& unknown_ref() {
  static const Ty unknown;
  return unknown;
}
const std::string& empty_ref() {
  static const std::string empty;
  return empty;
}
const std::shared_ptr<const IterDraft>& null_draft() {
  static const std::shared_ptr<const IterDraft> none;
  return none;
}
}  // namespace

// Takes a filled record and measures it from the stored sizes of its direct inner types, without
// walking deeper. Vec<i64> gets depth 2 and 2 nodes; a record with no inner types gets 1 and 1.
Ty Ty::make(Tag tag, std::shared_ptr<Payload> payload) {
  std::uint32_t depth = 0;
  // Summed in 64 bits so that adding many 32-bit counts cannot wrap before the limit check. An
  // inner type is counted each time it appears, even if its record is shared: nesting (T, T) from
  // i64 gives 3, 7, then 15 nodes, so the count can explode while the depth stays small.
  std::uint64_t nodes = 1;
  for (const Ty& inner : payload->types) {
    depth = std::max(depth, inner.depth());
    nodes += inner.nodes();
  }
  // An oversized type collapses to Unknown as a whole and its record is dropped. Callers of any
  // factory that goes through here can therefore get back a tag other than the one they asked for.
  if (depth + 1 > kMaxDepth || nodes > kMaxNodes) return Ty::unknown();
  payload->depth = depth + 1;
  payload->nodes = static_cast<std::uint32_t>(nodes);
  Ty ty(tag);
  ty.payload_ = std::move(payload);
  return ty;
}

Ty Ty::named(hir::DefId def, std::string name, std::vector<Ty> args) {
  auto payload = std::make_shared<Payload>();
  payload->id_file = def.value;
  payload->ident = std::move(name);
  payload->types = std::move(args);
  return make(Tag::Named, std::move(payload));
}

Ty Ty::dyn(hir::DefId trait, std::string name) {
  auto payload = std::make_shared<Payload>();
  payload->id_file = trait.value;
  payload->ident = std::move(name);
  return make(Tag::Dyn, std::move(payload));
}

Ty Ty::param(ast::GenericParamId id, std::string name) {
  auto payload = std::make_shared<Payload>();
  payload->id_file = id.file;
  payload->id_local = id.local;
  payload->ident = std::move(name);
  return make(Tag::Param, std::move(payload));
}

namespace {
template <class... T>
std::vector<Ty> list_of(T&&... types) {
  std::vector<Ty> out;
  out.reserve(sizeof...(T));
  (out.push_back(std::forward<T>(types)), ...);
  return out;
}
}  // namespace

// `Vec<i64>`, `Option<String>`, `Result<i64, String>` and the like, over
// types that have no record of their own, are asked for again and again:
// each combination is built once per thread and shared from then on. A
// record never changes once built, so sharing one shows only as equality
// found by identity.
namespace {
// Sizes the tables below, which are indexed by tag value. This holds only while Unknown is the
// last enumerator; a tag placed after it would index past the end.
constexpr std::size_t kTagCount = static_cast<std::size_t>(TyTag::Unknown) + 1;
}  // namespace

Ty Ty::vec(Ty element) {
  static thread_local std::array<Ty, kTagCount> shared;
  // Only an element without a record is fully described by its tag and can use a slot. The slot is
  // chosen here because element is moved from below.
  Ty* known = element.payload_ ? nullptr : &shared[static_cast<std::size_t>(element.tag_)];
  // A slot without a record has not been filled yet.
  if (known && known->payload_) return *known;
  auto payload = std::make_shared<Payload>();
  payload->types = list_of(std::move(element));
  Ty built = make(Tag::Vec, std::move(payload));
  if (known) *known = built;
  return built;
}

Ty Ty::option(Ty inner) {
  static thread_local std::array<Ty, kTagCount> shared;
  Ty* known = inner.payload_ ? nullptr : &shared[static_cast<std::size_t>(inner.tag_)];
  if (known && known->payload_) return *known;
  auto payload = std::make_shared<Payload>();
  payload->types = list_of(std::move(inner));
  Ty built = make(Tag::Option, std::move(payload));
  if (known) *known = built;
  return built;
}

Ty Ty::result(Ty ok, Ty err) {
  static thread_local std::array<Ty, kTagCount * kTagCount> shared;
  // Both sides must be without a record. The ok tag picks the row and the err tag the column, so
  // Result<i64, String> and Result<String, i64> land in different slots.
  Ty* known = ok.payload_ || err.payload_
                  ? nullptr
                  : &shared[static_cast<std::size_t>(ok.tag_) * kTagCount + static_cast<std::size_t>(err.tag_)];
  if (known && known->payload_) return *known;
  auto payload = std::make_shared<Payload>();
  payload->types = list_of(std::move(ok), std::move(err));
  Ty built = make(Tag::Result, std::move(payload));
  if (known) *known = built;
  return built;
}

Ty Ty::hash_map(Ty key, Ty value) {
  auto payload = std::make_shared<Payload>();
  payload->types = list_of(std::move(key), std::move(value));
  return make(Tag::HashMap, std::move(payload));
}

Ty Ty::iterator(Ty item, std::shared_ptr<const IterDraft> draft) {
  auto payload = std::make_shared<Payload>();
  payload->types = list_of(std::move(item));
  payload->draft = std::move(draft);
  return make(Tag::Iterator, std::move(payload));
}

Ty Ty::tuple(std::vector<Ty> elements) {
  auto payload = std::make_shared<Payload>();
  payload->types = std::move(elements);
  return make(Tag::Tuple, std::move(payload));
}

Ty Ty::fn(std::vector<Ty> params, Ty ret) {
  auto payload = std::make_shared<Payload>();
  payload->types = std::move(params);
  // The return type goes last, so a function without parameters still has one entry. For fn(i64,
  // bool) -> String the record holds i64, bool, String; list() yields the first two and first()
  // yields String.
  payload->types.push_back(std::move(ret));
  return make(Tag::Fn, std::move(payload));
}

hir::DefId Ty::def() const {
  // The record is read without a null check below: the factories here give these tags only to
  // types that have one.
  if (tag_ != Tag::Named && tag_ != Tag::Dyn) return hir::DefId{};
  return hir::DefId{payload_->id_file};
}

ast::GenericParamId Ty::param_id() const {
  if (tag_ != Tag::Param) return ast::GenericParamId{};
  return ast::GenericParamId{payload_->id_file, payload_->id_local};
}

const std::string& Ty::ident() const {
  if (tag_ != Tag::Named && tag_ != Tag::Dyn && tag_ != Tag::Param) return empty_ref();
  return payload_->ident;
}

const Ty& Ty::first() const {
  switch (tag_) {
    case Tag::Vec:
    case Tag::Option:
    case Tag::Iterator:
    case Tag::Result:
    case Tag::HashMap:
      return payload_->types.front();
    // For a function this is the return type, not the first parameter.
    case Tag::Fn:
      return payload_->types.back();
    default:
      return unknown_ref();
  }
}

const Ty& Ty::second() const {
  if (tag_ != Tag::Result && tag_ != Tag::HashMap) return unknown_ref();
  return payload_->types[1];
}

std::span<const Ty> Ty::list() const {
  if (tag_ == Tag::Tuple) return payload_->types;
  // Drops the trailing return type. The subtraction cannot wrap, since fn() always stores at least
  // that entry.
  if (tag_ == Tag::Fn) return std::span<const Ty>(payload_->types).first(payload_->types.size() - 1);
  return {};
}

std::span<const Ty> Ty::args() const {
  if (tag_ == Tag::Named) return payload_->types;
  return {};
}

const std::shared_ptr<const IterDraft>& Ty::draft() const {
  if (tag_ != Tag::Iterator) return null_draft();
  return payload_->draft;
}

std::uint32_t Ty::depth() const { return payload_ ? payload_->depth : 1; }
std::uint32_t Ty::nodes() const { return payload_ ? payload_->nodes : 1; }

namespace {
// Declared ahead because the two functions call each other.
void append_name(const Ty& ty, std::string& out);

void append_joined(std::span<const Ty> types, std::string& out) {
  bool first = true;
  for (const Ty& ty : types) {
    if (!first) out += ", ";
    first = false;
    append_name(ty, out);
  }
}

// Recursion is bounded by Ty::kMaxDepth.
void append_name(const Ty& ty, std::string& out) {
  switch (ty.tag()) {
    case TyTag::I64: out += "i64"; return;
    case TyTag::F64: out += "f64"; return;
    case TyTag::Bool: out += "bool"; return;
    case TyTag::String: out += "String"; return;
    case TyTag::Unit: out += "()"; return;
    case TyTag::Never: out += "!"; return;
    case TyTag::Unknown: out += "?"; return;
    case TyTag::Named:
      out += ty.ident();
      if (!ty.args().empty()) {
        out += "<";
        append_joined(ty.args(), out);
        out += ">";
      }
      return;
    case TyTag::Param: out += ty.ident(); return;
    case TyTag::Dyn:
      out += "dyn ";
      out += ty.ident();
      return;
    case TyTag::Vec:
      out += "Vec<";
      append_name(ty.first(), out);
      out += ">";
      return;
    case TyTag::Option:
      out += "Option<";
      append_name(ty.first(), out);
      out += ">";
      return;
    case TyTag::Iterator:
      out += "Iterator<";
      append_name(ty.first(), out);
      out += ">";
      return;
    case TyTag::Result:
    case TyTag::HashMap:
      out += ty.is(TyTag::Result) ? "Result<" : "HashMap<";
      append_name(ty.first(), out);
      out += ", ";
      append_name(ty.second(), out);
      out += ">";
      return;
    case TyTag::Tuple:
      out += "(";
      append_joined(ty.list(), out);
      out += ")";
      return;
    case TyTag::Fn:
      out += "fn(";
      append_joined(ty.list(), out);
      out += ") -> ";
      append_name(ty.first(), out);
      return;
  }
}
}  // namespace

std::string Ty::name() const {
  std::string out;
  append_name(*this, out);
  return out;
}

// Structural equality, with cheap checks first. Depth and node count are left out because they
// follow from the inner types.
bool operator==(const Ty& a, const Ty& b) {
  if (a.tag_ != b.tag_) return false;
  // Covers a shared record and also two types with no record, where the equal tags already decide.
  if (a.payload_ == b.payload_) return true;
  if (!a.payload_ || !b.payload_) return false;
  const Ty::Payload& x = *a.payload_;
  const Ty::Payload& y = *b.payload_;
  if (x.id_file != y.id_file || x.id_local != y.id_local || x.ident != y.ident) return false;
  // Compares element by element through this same operator, so the recursion goes no deeper than
  // the types themselves.
  if (x.types != y.types) return false;
  // Outside Iterator both drafts are null, so equality of two separately built records also rests
  // on how drafts_equal treats a pair of nulls.
  return drafts_equal(x.draft, y.draft);
}

// The list is held as shared const data, so copies of the payload can point to one list. Only the
// member matching kind is filled; check kind before reading either.
VariantPayload VariantPayload::of_tuple(std::vector<Ty> types) {
  VariantPayload payload;
  payload.kind = Kind::Tuple;
  payload.tuple = std::make_shared<const std::vector<Ty>>(std::move(types));
  return payload;
}

VariantPayload VariantPayload::of_struct(std::vector<std::pair<std::string, Ty>> fields) {
  VariantPayload payload;
  payload.kind = Kind::Struct;
  payload.fields = std::make_shared<const std::vector<std::pair<std::string, Ty>>>(std::move(fields));
  return payload;
}

}  // namespace kez::typeck
