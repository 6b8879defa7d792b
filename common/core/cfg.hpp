#pragma once
// Attributes as written on items, the active configuration, and the `cfg` /
// `cfg_attr` expansion that decides which items exist. Both programs build
// `Attribute` records from their own syntax trees and expand them here, so
// the two agree on what a configuration means.
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace kez::core {

// A value inside a meta item. The alternatives are in tag order.
struct MetaValue {
  struct String {
    std::string text;
    friend bool operator==(const String&, const String&) = default;
  };
  struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  struct Int {
    std::int64_t value = 0;
    friend bool operator==(const Int&, const Int&) = default;
  };
  // Kept as written (underscores removed by the parser), never as a number.
  struct Float {
    std::string text;
    friend bool operator==(const Float&, const Float&) = default;
  };
  // Segments joined with "::".
  struct Path {
    std::string text;
    friend bool operator==(const Path&, const Path&) = default;
  };
  struct List {
    std::vector<MetaValue> items;
    friend bool operator==(const List&, const List&) = default;
  };
  using Kind = std::variant<String, Bool, Int, Float, Path, List>;
  Kind kind;

  friend bool operator==(const MetaValue&, const MetaValue&) = default;
};

// One argument of an attribute. The alternatives are in tag order.
struct MetaItem {
  struct Word {
    std::string name;
    friend bool operator==(const Word&, const Word&) = default;
  };
  struct NameValue {
    std::string name;
    MetaValue value;
    friend bool operator==(const NameValue&, const NameValue&) = default;
  };
  struct List {
    std::string name;
    std::vector<MetaItem> items;
    friend bool operator==(const List&, const List&) = default;
  };
  struct Literal {
    MetaValue value;
    friend bool operator==(const Literal&, const Literal&) = default;
  };
  using Kind = std::variant<Word, NameValue, List, Literal>;
  Kind kind;

  friend bool operator==(const MetaItem&, const MetaItem&) = default;
};

struct Attribute {
  std::string name;
  std::vector<MetaItem> args;  // source order; empty for a bare name

  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// A condition of `cfg` or `cfg_attr`. The alternatives are in tag order.
struct CfgExpr {
  struct Bool {
    bool value = false;
  };
  struct Flag {
    std::string name;
  };
  struct KeyValue {
    std::string key;
    std::string value;
  };
  struct All {
    std::vector<CfgExpr> items;
  };
  struct Any {
    std::vector<CfgExpr> items;
  };
  struct Not {
    std::unique_ptr<CfgExpr> inner;
  };
  using Kind = std::variant<Bool, Flag, KeyValue, All, Any, Not>;
  Kind kind;
};

struct CfgError {
  std::string message;
};
std::ostream& operator<<(std::ostream& out, const CfgError& error);

// The active configuration. Flags and keys are separate name spaces: the
// flag `net` and the key `net` with any value do not satisfy each other.
struct CfgOptions {
  std::set<std::string> flags;
  std::map<std::string, std::set<std::string>> values;

  // Flags are added by inserting into `flags` directly.
  void insert_value(std::string key, std::string value);
  bool matches(const CfgExpr& expr) const;

  friend bool operator==(const CfgOptions&, const CfgOptions&) = default;
};

struct ExpandedAttributes {
  std::vector<Attribute> attributes;
  bool active = true;
};

// Every attribute taken from the work queue counts, written or produced by
// `cfg_attr`; past this many the expansion fails.
inline constexpr std::size_t kCfgExpansionLimit = 256;

std::expected<CfgExpr, CfgError> cfg_expr(const MetaItem& item);

std::expected<ExpandedAttributes, CfgError> expand_cfg_attributes(
    const std::vector<Attribute>& attributes, const CfgOptions& options);

}  // namespace kez::core
