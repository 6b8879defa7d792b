/*
 * Converts between the protocol's JSON and the typed records in both directions. On the way in,
 * `decode` creates one `Reader` and calls the `read_params` overload for the wanted record, which
 * works down through `req`, `opt` and the `read` overloads. These are chained with `&&`, so
 * reading stops at the first failure, and the `Reader`, passed along by reference, holds the path
 * and reason that become the `DecodeError`. On the way out, the `to_json` overloads build a JSON
 * tree from the nested records, and `set` leaves out optionals that hold nothing. `to_json_text`
 * writes published diagnostics straight to text and has to agree with the tree form.
 */
#include "server/lsp/protocol.hpp"

#include <limits>

#include "server/lsp/uri.hpp"

namespace kez::lsp {

// A failure at the top has an empty path, shown as "/", for example "initialize: /: expected an
// object".
std::string DecodeError::describe() const {
  return method + ": " + (path.empty() ? std::string("/") : path) + ": " + reason;
}

namespace {

// ---- Reading ----

// The path of the value being read and the first failure. Readers return
// false once something failed; the first failure is the one reported.
class Reader {
 public:
  // Copies the method name, so the error can outlive the view passed in.
  explicit Reader(std::string_view method) : method_(method) {}

  // Returns false so that a reader can write `return r.fail(...)`. The path is copied at this
  // moment, while the failing member is still entered; the later `leave` calls shorten only
  // `path_`, not the stored error.
  bool fail(std::string reason) {
    if (!error_) error_ = DecodeError{method_, path_, std::move(reason)};
    return false;
  }

  // Reads the member `name` of an object with `read`. Missing (or null for
  // optional members) is reported by the caller's choice of entry point.
  template <class F>
  bool member(const Json& object, std::string_view name, bool required, F&& read) {
    auto it = object.find(name);
    // Null counts as absence only for optional members. A required null goes on to `read`, where
    // the type checks reject it but the plain `Json` overload accepts it.
    if (it == object.end() || (!required && it->is_null())) {
      if (!required) return true;
      // The name is entered even though there is nothing to read, so the error points at the
      // missing member, as in "/textDocument/uri", and not at its parent.
      std::size_t mark = enter(name);
      bool ok = fail("required member is missing");
      leave(mark);
      return ok;
    }
    std::size_t mark = enter(name);
    bool ok = read(*it);
    // Runs on failure as well as success, so the path is back at the parent whatever `read`
    // returned.
    leave(mark);
    return ok;
  }

  // Array counterpart of `member`: the index becomes a path segment, as in
  // "/contentChanges/0/text". The callback takes no argument because the caller picks the element
  // itself.
  template <class F>
  bool element(std::size_t index, F&& read) {
    std::size_t mark = enter(std::to_string(index));
    bool ok = read();
    leave(mark);
    return ok;
  }

  // The fallback covers a reader that returned false without calling `fail`, so a failed decode
  // still carries an error.
  DecodeError take_error() { return error_.value_or(DecodeError{method_, path_, "invalid value"}); }

 private:
  // Appends one segment and returns the path's previous length for `leave`. From "/a", entering
  // "b/c" gives "/a/b~1c" and returns 2; `leave(2)` restores "/a".
  std::size_t enter(std::string_view segment) {
    std::size_t mark = path_.size();
    path_ += '/';
    for (char c : segment) {
      // JSON pointer escapes, so the path stays unambiguous.
      if (c == '~') {
        path_ += "~0";
      } else if (c == '/') {
        path_ += "~1";
      } else {
        path_ += c;
      }
    }
    return mark;
  }
  // Cutting back to a length is enough because segments are only appended. Marks must be released
  // in the reverse order of entering.
  void leave(std::size_t mark) { path_.resize(mark); }

  std::string method_;
  // JSON pointer to the value being read, empty at the top of the params.
  std::string path_;
  // Set at most once, by the first `fail`.
  std::optional<DecodeError> error_;
};

// The `read` overloads share one contract: check the JSON type, then fill `out` and return true,
// or record a failure and return false. `out` may be partly filled after a failure, so its content
// counts only on true.
bool read(const Json& v, Reader& r, std::string& out) {
  if (!v.is_string()) return r.fail("expected a string");
  out = v.get<std::string>();
  return true;
}

bool read(const Json& v, Reader& r, bool& out) {
  if (!v.is_boolean()) return r.fail("expected a boolean");
  out = v.get<bool>();
  return true;
}

bool read(const Json& v, Reader& r, std::uint32_t& out) {
  // The value is compared at 64 bits before narrowing, so 4294967295 passes and 4294967296 fails
  // instead of wrapping to 0. Negative and floating-point numbers are not held as unsigned and
  // fail the first test.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return true;
  }
  return r.fail("expected an unsigned 32-bit integer");
}

bool read(const Json& v, Reader& r, std::int32_t& out) {
  if (v.is_number_integer()) {
    // The test depends on how the number is stored. Reading a huge unsigned value as signed first
    // could wrap it into range: 18446744073709551615 would turn into -1 and pass.
    bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                                       : v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                             v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (fits) {
      out = static_cast<std::int32_t>(v.get<std::int64_t>());
      return true;
    }
  }
  return r.fail("expected a signed 32-bit integer");
}

// Accepts any value, null included, and cannot fail. The unused reader keeps the signature
// uniform, so `req`, `opt` and the array reader can call it like the others.
bool read(const Json& v, Reader&, Json& out) {
  out = v;
  return true;
}

// A text member that holds a URI.
struct UriText {
  // Refers to the caller's string. The wrapper gives it a type of its own, so overload resolution
  // picks the reader that also checks the URI.
  std::string& text;
};
bool read(const Json& v, Reader& r, UriText out) {
  if (!read(v, r, out.text)) return false;
  if (!is_uri(out.text)) return r.fail("not a valid URI");
  return true;
}

// Has to come before any member lookup on `v`, which is why it leads the `&&` chains below.
bool expect_object(const Json& v, Reader& r) { return v.is_object() || r.fail("expected an object"); }

// The `read` call is resolved when the template is instantiated. Overloads declared further down
// are found through the namespace of the `Reader` argument, so record readers may follow this
// helper.
template <class T>
bool req(const Json& object, std::string_view name, Reader& r, T& out) {
  return r.member(object, name, true, [&](const Json& v) { return read(v, r, out); });
}

// Absent and null both succeed and leave `out` untouched, which is empty in a fresh record. A
// present value of the wrong type is still an error, not an absence.
template <class T>
bool opt(const Json& object, std::string_view name, Reader& r, std::optional<T>& out) {
  return r.member(object, name, false, [&](const Json& v) {
    // Read into a local first, so `out` is engaged only once the whole value has been read.
    T value{};
    if (!read(v, r, value)) return false;
    out = std::move(value);
    return true;
  });
}

bool req_uri(const Json& object, std::string_view name, Reader& r, std::string& out) {
  return r.member(object, name, true, [&](const Json& v) { return read(v, r, UriText{out}); });
}

// Reads elements in order and stops at the first bad one, so a wrong third tag is reported at
// "/tags/2". An empty array is valid and gives an empty vector.
template <class T>
bool read(const Json& v, Reader& r, std::vector<T>& out) {
  if (!v.is_array()) return r.fail("expected an array");
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T value{};
    if (!r.element(i, [&] { return read(v[i], r, value); })) return false;
    out.push_back(std::move(value));
  }
  return true;
}

bool read(const Json& v, Reader& r, Position& out) {
  return expect_object(v, r) && req(v, "line", r, out.line) && req(v, "character", r, out.character);
}

bool read(const Json& v, Reader& r, Range& out) {
  return expect_object(v, r) && req(v, "start", r, out.start) && req(v, "end", r, out.end);
}

// `kind` may be any string here; it is not compared with the known markup kinds.
bool read(const Json& v, Reader& r, MarkupContent& out) {
  return expect_object(v, r) && req(v, "kind", r, out.kind) && req(v, "value", r, out.value);
}

bool read(const Json& v, Reader& r, MarkupOrText& out) {
  if (v.is_string()) {
    out = v.get<std::string>();
    return true;
  }
  // Checked here so that a number or array is told about both accepted forms; the `MarkupContent`
  // reader would only say "expected an object".
  if (!v.is_object()) return r.fail("expected a string or markup content");
  MarkupContent markup;
  if (!read(v, r, markup)) return false;
  out = std::move(markup);
  return true;
}

// A null `arguments` counts as absent, but null elements inside the array are kept, since each is
// read as plain `Json`.
bool read(const Json& v, Reader& r, Command& out) {
  return expect_object(v, r) && req(v, "title", r, out.title) && req(v, "command", r, out.command) &&
         opt(v, "arguments", r, out.arguments);
}

bool read(const Json& v, Reader& r, TextEdit& out) {
  return expect_object(v, r) && req(v, "range", r, out.range) && req(v, "newText", r, out.new_text);
}

bool read(const Json& v, Reader& r, std::variant<std::int32_t, std::string>& out) {
  if (v.is_string()) {
    out = v.get<std::string>();
    return true;
  }
  std::int32_t number = 0;
  // Tested before the integer reader so that 1.5 or true gets the message naming both forms. An
  // integer outside 32 bits, such as 2147483648, passes this test and gets the range message from
  // `read`.
  if (!v.is_number_integer()) return r.fail("expected an integer or a string");
  if (!read(v, r, number)) return false;
  out = number;
  return true;
}

// One malformed optional member fails the whole diagnostic. Numbers such as `severity` are checked
// for type and range of the integer only, not against the protocol's list of values. Members not
// named here are dropped and will not reappear when the record is written.
bool read(const Json& v, Reader& r, Diagnostic& out) {
  return expect_object(v, r) && req(v, "range", r, out.range) && opt(v, "severity", r, out.severity) &&
         opt(v, "code", r, out.code) && opt(v, "source", r, out.source) && req(v, "message", r, out.message) &&
         opt(v, "tags", r, out.tags) && opt(v, "data", r, out.data);
}

bool read(const Json& v, Reader& r, CompletionItemLabelDetails& out) {
  return expect_object(v, r) && opt(v, "detail", r, out.detail) && opt(v, "description", r, out.description);
}

// The call order decides which failure is reported when several members are wrong. `textEdit` must
// have the shape with a single `range`, because it goes through the `TextEdit` reader.
bool read(const Json& v, Reader& r, CompletionItem& out) {
  return expect_object(v, r) && req(v, "label", r, out.label) && opt(v, "labelDetails", r, out.label_details) &&
         opt(v, "kind", r, out.kind) && opt(v, "tags", r, out.tags) && opt(v, "detail", r, out.detail) &&
         opt(v, "documentation", r, out.documentation) && opt(v, "deprecated", r, out.deprecated) &&
         opt(v, "preselect", r, out.preselect) && opt(v, "sortText", r, out.sort_text) &&
         opt(v, "filterText", r, out.filter_text) && opt(v, "insertText", r, out.insert_text) &&
         opt(v, "insertTextFormat", r, out.insert_text_format) && opt(v, "textEdit", r, out.text_edit) &&
         opt(v, "additionalTextEdits", r, out.additional_text_edits) && opt(v, "command", r, out.command) &&
         opt(v, "data", r, out.data);
}

// The URI goes through `req_uri`, so a string that `is_uri` rejects fails the item even when all
// its types are right.
bool read(const Json& v, Reader& r, HierarchyItem& out) {
  return expect_object(v, r) && req(v, "name", r, out.name) && req(v, "kind", r, out.kind) &&
         opt(v, "tags", r, out.tags) && opt(v, "detail", r, out.detail) && req_uri(v, "uri", r, out.uri) &&
         req(v, "range", r, out.range) && req(v, "selectionRange", r, out.selection_range) &&
         opt(v, "data", r, out.data);
}

bool read(const Json& v, Reader& r, WorkspaceFolder& out) {
  return expect_object(v, r) && req_uri(v, "uri", r, out.uri) && req(v, "name", r, out.name);
}

// Members `textDocument.uri` and, when asked, `position`.
bool read_document(const Json& v, Reader& r, std::string& uri) {
  // Expects `v` to have been checked as an object. Only the URI is taken; other members of
  // `textDocument` are ignored, and callers read `position` themselves with `req`.
  return r.member(v, "textDocument", true,
                  [&](const Json& doc) { return expect_object(doc, r) && req_uri(doc, "uri", r, uri); });
}

bool read(const Json& v, Reader& r, FormattingOptions& out) {
  return expect_object(v, r) && req(v, "tabSize", r, out.tab_size) && req(v, "insertSpaces", r, out.insert_spaces) &&
         opt(v, "trimTrailingWhitespace", r, out.trim_trailing_whitespace) &&
         opt(v, "insertFinalNewline", r, out.insert_final_newline) &&
         opt(v, "trimFinalNewlines", r, out.trim_final_newlines);
}

// A change without `range` is accepted; in the protocol it replaces the whole document text.
bool read(const Json& v, Reader& r, TextDocumentContentChange& out) {
  return expect_object(v, r) && opt(v, "range", r, out.range) && req(v, "text", r, out.text);
}

// `type` can be any unsigned 32-bit number, so users of the record must cope with values other
// than the three listed.
bool read(const Json& v, Reader& r, FileEvent& out) {
  return expect_object(v, r) && req_uri(v, "uri", r, out.uri) && req(v, "type", r, out.type);
}

// One reader per parameter record.

bool read_params(const Json& v, Reader& r, InitializeParams& out) {
  if (!expect_object(v, r)) return false;
  // processId is an integer or null; null and absence are alike here.
  if (!opt(v, "processId", r, out.process_id) || !opt(v, "rootUri", r, out.root_uri) ||
      !opt(v, "rootPath", r, out.root_path) || !req(v, "capabilities", r, out.capabilities) ||
      !opt(v, "workspaceFolders", r, out.workspace_folders) ||
      !opt(v, "initializationOptions", r, out.initialization_options)) {
    return false;
  }
  // `capabilities` was read as plain `Json`, which takes any value, so its type is checked
  // afterwards. The member is entered again only to put "/capabilities" into the error path.
  if (!out.capabilities.is_object()) {
    return r.member(v, "capabilities", true, [&](const Json&) { return r.fail("expected an object"); });
  }
  // `rootUri` was read as an optional plain string, so the URI check is made here. Passing
  // `required` as true is fine, since a filled `root_uri` means the member is present and not
  // null.
  if (out.root_uri && !is_uri(*out.root_uri)) {
    return r.member(v, "rootUri", true, [&](const Json&) { return r.fail("not a valid URI"); });
  }
  // `clientInfo` is checked but not kept: the locals are discarded. It may be absent, but when
  // given without a string `name` the whole decode fails.
  return r.member(v, "clientInfo", false, [&](const Json& info) {
    std::string name;
    std::optional<std::string> version;
    return expect_object(info, r) && req(info, "name", r, name) && opt(info, "version", r, version);
  });
}

bool read_params(const Json& v, Reader& r, TextDocumentPositionParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri) && req(v, "position", r, out.position);
}

// `context` is required as well as its flag, so `include_declaration` keeps its default of false
// only when decoding fails.
bool read_params(const Json& v, Reader& r, ReferenceParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri) && req(v, "position", r, out.position) &&
         r.member(v, "context", true, [&](const Json& context) {
           return expect_object(context, r) && req(context, "includeDeclaration", r, out.include_declaration);
         });
}

// The new name is checked only for being a string; an empty one passes.
bool read_params(const Json& v, Reader& r, RenameParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri) && req(v, "position", r, out.position) &&
         req(v, "newName", r, out.new_name);
}

bool read_params(const Json& v, Reader& r, TextDocumentParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri);
}

bool read_params(const Json& v, Reader& r, TextDocumentRangeParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri) && req(v, "range", r, out.range);
}

bool read_params(const Json& v, Reader& r, DocumentFormattingParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri) && req(v, "options", r, out.options);
}

bool read_params(const Json& v, Reader& r, DocumentRangeFormattingParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri) && req(v, "range", r, out.range) &&
         req(v, "options", r, out.options);
}

bool read_params(const Json& v, Reader& r, DocumentOnTypeFormattingParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri) && req(v, "position", r, out.position) &&
         req(v, "ch", r, out.ch) && req(v, "options", r, out.options);
}

// `diagnostics` must be present, but may be an empty array.
bool read_params(const Json& v, Reader& r, CodeActionParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri) && req(v, "range", r, out.range) &&
         r.member(v, "context", true, [&](const Json& context) {
           return expect_object(context, r) && req(context, "diagnostics", r, out.diagnostics);
         });
}

bool read_params(const Json& v, Reader& r, SelectionRangeParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri) && req(v, "positions", r, out.positions);
}

bool read_params(const Json& v, Reader& r, ExecuteCommandParams& out) {
  // The record has a plain vector while the JSON member is optional, hence the detour through a
  // local. Absent, null and `[]` all end up as an empty vector.
  std::optional<std::vector<Json>> arguments;
  if (!expect_object(v, r) || !req(v, "command", r, out.command) || !opt(v, "arguments", r, arguments)) return false;
  out.arguments = arguments.value_or(std::vector<Json>{});
  return true;
}

bool read_params(const Json& v, Reader& r, WorkspaceSymbolParams& out) {
  return expect_object(v, r) && req(v, "query", r, out.query);
}

bool read_params(const Json& v, Reader& r, HierarchyItemParams& out) {
  return expect_object(v, r) && req(v, "item", r, out.item);
}

// Does not use `read_document`, because the other required members sit in the same `textDocument`
// object as the URI.
bool read_params(const Json& v, Reader& r, DidOpenTextDocumentParams& out) {
  return expect_object(v, r) && r.member(v, "textDocument", true, [&](const Json& doc) {
           return expect_object(doc, r) && req_uri(doc, "uri", r, out.uri) &&
                  req(doc, "languageId", r, out.language_id) && req(doc, "version", r, out.version) &&
                  req(doc, "text", r, out.text);
         });
}

// `version` must be an integer here; null is rejected. The changes keep their array order, which
// matters because the protocol has each one apply to the result of those before it.
bool read_params(const Json& v, Reader& r, DidChangeTextDocumentParams& out) {
  return expect_object(v, r) &&
         r.member(v, "textDocument", true,
                  [&](const Json& doc) {
                    return expect_object(doc, r) && req_uri(doc, "uri", r, out.uri) &&
                           req(doc, "version", r, out.version);
                  }) &&
         req(v, "contentChanges", r, out.content_changes);
}

bool read_params(const Json& v, Reader& r, DidSaveTextDocumentParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri) && opt(v, "text", r, out.text);
}

bool read_params(const Json& v, Reader& r, DidCloseTextDocumentParams& out) {
  return expect_object(v, r) && read_document(v, r, out.uri);
}

bool read_params(const Json& v, Reader& r, DidChangeWatchedFilesParams& out) {
  return expect_object(v, r) && req(v, "changes", r, out.changes);
}

bool read_params(const Json& v, Reader& r, DidChangeConfigurationParams& out) {
  if (!expect_object(v, r)) return false;
  auto it = v.find("settings");
  // Looked up directly, since neither a missing nor a null `settings` may fail. Both become a JSON
  // null.
  out.settings = it == v.end() ? Json(nullptr) : *it;
  return true;
}

bool read_params(const Json& v, Reader& r, CancelParams& out) {
  return expect_object(v, r) && r.member(v, "id", true, [&](const Json& id) {
           // An id is an integer or a string, and the conversion is left to
           // `request_id_from_json`. Failing inside the `member` callback puts "/id" into the
           // error path.
           std::optional<RequestId> decoded = request_id_from_json(id);
           if (!decoded) return r.fail("expected an integer or a string");
           out.id = std::move(*decoded);
           return true;
         });
}

}  // namespace

// `T` appears only in the return type, so callers name it explicitly. For `TextDocumentParams`,
// the params `{"textDocument":{"uri":5}}` give the path "/textDocument/uri" and the reason
// "expected a string".
template <class T>
std::expected<T, DecodeError> decode(std::string_view method, const Json& params) {
  Reader reader(method);
  T out{};
  // A partly filled `out` is dropped here, so callers see a complete record or an error.
  if (!read_params(params, reader, out)) return std::unexpected(reader.take_error());
  return out;
}

// The template's body and the `read_params` overloads are visible only in this source, so each
// record needs its instantiation here. A new one needs both an overload above and a line in this
// list, or callers fail to link.
template std::expected<InitializeParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<TextDocumentPositionParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<ReferenceParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<RenameParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<TextDocumentParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<TextDocumentRangeParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<DocumentFormattingParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<DocumentRangeFormattingParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<DocumentOnTypeFormattingParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<CodeActionParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<SelectionRangeParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<ExecuteCommandParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<WorkspaceSymbolParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<HierarchyItemParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<DidOpenTextDocumentParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<DidChangeTextDocumentParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<DidSaveTextDocumentParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<DidCloseTextDocumentParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<DidChangeWatchedFilesParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<DidChangeConfigurationParams, DecodeError> decode(std::string_view, const Json&);
template std::expected<CancelParams, DecodeError> decode(std::string_view, const Json&);

// Calls `read` directly because the item is the whole value and not a member of a params object.
// Error paths therefore start at the item, as in "/label".
std::expected<CompletionItem, DecodeError> decode_completion_item(std::string_view method, const Json& value) {
  Reader reader(method);
  CompletionItem out;
  if (!read(value, reader, out)) return std::unexpected(reader.take_error());
  return out;
}

namespace {

// Lets `set` handle every member type with one call. Records take this template and go on to
// `to_json`; the plain types below have exact overloads, which win over the template.
template <class T>
Json to_json_value(const T& value) {
  return to_json(value);
}
// Parentheses are deliberate in these overloads: with braces the JSON library may take the value
// for a one-element list and build an array.
Json to_json_value(const std::string& value) { return Json(value); }
Json to_json_value(bool value) { return Json(value); }
Json to_json_value(std::uint32_t value) { return Json(value); }
Json to_json_value(std::int32_t value) { return Json(value); }
Json to_json_value(const Json& value) { return value; }
Json to_json_value(const std::vector<std::int32_t>& value) { return Json(value); }
Json to_json_value(const std::vector<Json>& value) { return Json(value); }
// Keeps the form the value came in: the code 7 is written as a number and "7" as a string.
Json to_json_value(const std::variant<std::int32_t, std::string>& value) {
  return std::visit([](const auto& v) { return Json(v); }, value);
}

// An empty optional adds no key at all, not a null. Optionals that hold an empty string or vector
// are still written.
template <class T>
void set(Json& object, const char* name, const std::optional<T>& value) {
  if (value) object[name] = to_json_value(*value);
}

}  // namespace

// The JSON library turns a braced list into an object when every entry is a pair starting with a
// string. The writers below rely on this for their fixed members.
Json to_json(const Position& value) { return Json{{"line", value.line}, {"character", value.character}}; }
Json to_json(const Range& value) { return Json{{"start", to_json(value.start)}, {"end", to_json(value.end)}}; }
Json to_json(const Location& value) { return Json{{"uri", value.uri}, {"range", to_json(value.range)}}; }
Json to_json(const MarkupContent& value) { return Json{{"kind", value.kind}, {"value", value.value}}; }
Json to_json(const MarkupOrText& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return Json(*text);
  return to_json(std::get<MarkupContent>(value));
}

Json to_json(const Command& value) {
  Json out{{"title", value.title}, {"command", value.command}};
  set(out, "arguments", value.arguments);
  return out;
}

Json to_json(const TextEdit& value) { return Json{{"range", to_json(value.range)}, {"newText", value.new_text}}; }

// Required members go in first and optional ones through `set`. This order does not affect the
// text, because the object keeps its keys sorted.
Json to_json(const Diagnostic& value) {
  Json out{{"range", to_json(value.range)}, {"message", value.message}};
  set(out, "severity", value.severity);
  set(out, "code", value.code);
  set(out, "source", value.source);
  set(out, "tags", value.tags);
  set(out, "data", value.data);
  return out;
}

Json to_json(const CompletionItem& value) {
  Json out{{"label", value.label}};
  if (value.label_details) {
    // Starts as an explicit object, so details with neither member set are written as `{}` and not
    // as null.
    Json details = Json::object();
    set(details, "detail", value.label_details->detail);
    set(details, "description", value.label_details->description);
    out["labelDetails"] = std::move(details);
  }
  set(out, "kind", value.kind);
  set(out, "tags", value.tags);
  set(out, "detail", value.detail);
  set(out, "documentation", value.documentation);
  set(out, "deprecated", value.deprecated);
  set(out, "preselect", value.preselect);
  set(out, "sortText", value.sort_text);
  set(out, "filterText", value.filter_text);
  set(out, "insertText", value.insert_text);
  set(out, "insertTextFormat", value.insert_text_format);
  set(out, "textEdit", value.text_edit);
  if (value.additional_text_edits) out["additionalTextEdits"] = to_json(*value.additional_text_edits);
  set(out, "command", value.command);
  set(out, "data", value.data);
  return out;
}

Json to_json(const HierarchyItem& value) {
  Json out{{"name", value.name},
           {"kind", value.kind},
           {"uri", value.uri},
           {"range", to_json(value.range)},
           {"selectionRange", to_json(value.selection_range)}};
  set(out, "tags", value.tags);
  set(out, "detail", value.detail);
  set(out, "data", value.data);
  return out;
}

Json to_json(const Hover& value) {
  Json out{{"contents", to_json(value.contents)}};
  set(out, "range", value.range);
  return out;
}

Json to_json(const DocumentHighlight& value) {
  Json out{{"range", to_json(value.range)}};
  set(out, "kind", value.kind);
  return out;
}

Json to_json(const CodeLens& value) {
  Json out{{"range", to_json(value.range)}};
  set(out, "command", value.command);
  set(out, "data", value.data);
  return out;
}

Json to_json(const WorkspaceEdit& value) {
  // Starts as an object so that an edit without changes is written as `{"changes":{}}`; a default
  // `Json` would be null.
  Json changes = Json::object();
  for (const auto& [uri, edits] : value.changes) changes[uri] = to_json(edits);
  return Json{{"changes", std::move(changes)}};
}

Json to_json(const SemanticTokens& value) { return Json{{"data", value.data}}; }

Json to_json(const FoldingRange& value) {
  Json out{{"startLine", value.start_line}, {"endLine", value.end_line}};
  set(out, "startCharacter", value.start_character);
  set(out, "endCharacter", value.end_character);
  set(out, "kind", value.kind);
  return out;
}

// Built from the outermost range inwards, so a long chain needs no recursion.
Json to_json(const SelectionRange& value) {
  // Null marks that no outer range has been built yet, so the outermost one gets no `parent`. For
  // a chain A, B, C, the loop makes C, then B with parent C, then A with parent B, and returns A.
  // An empty chain returns null.
  Json out;
  for (auto it = value.chain.rbegin(); it != value.chain.rend(); ++it) {
    Json next{{"range", to_json(*it)}};
    // Moved, not copied; copying would duplicate all the outer levels again at each step.
    if (!out.is_null()) next["parent"] = std::move(out);
    out = std::move(next);
  }
  return out;
}

Json to_json(const CompletionList& value) {
  return Json{{"isIncomplete", value.is_incomplete}, {"items", to_json(value.items)}};
}

Json to_json(const SymbolInformation& value) {
  Json out{{"name", value.name}, {"kind", value.kind}, {"location", to_json(value.location)}};
  set(out, "containerName", value.container_name);
  return out;
}

Json to_json(const CallHierarchyIncomingCall& value) {
  return Json{{"from", to_json(value.from)}, {"fromRanges", to_json(value.from_ranges)}};
}

// In the protocol, `fromRanges` lie in the calling item's document, not in that of `to`.
Json to_json(const CallHierarchyOutgoingCall& value) {
  return Json{{"to", to_json(value.to)}, {"fromRanges", to_json(value.from_ranges)}};
}

Json to_json(const CodeAction& value) {
  Json out{{"title", value.title}};
  set(out, "kind", value.kind);
  // A present but empty list is written as `[]`, which differs from leaving the member out.
  if (value.diagnostics) out["diagnostics"] = to_json(*value.diagnostics);
  set(out, "isPreferred", value.is_preferred);
  set(out, "edit", value.edit);
  set(out, "command", value.command);
  return out;
}

Json to_json(const InlayHintLabelPart& value) {
  Json out{{"value", value.value}};
  set(out, "tooltip", value.tooltip);
  set(out, "location", value.location);
  set(out, "command", value.command);
  return out;
}

Json to_json(const InlayHint& value) {
  Json out{{"position", to_json(value.position)}};
  // The label is either one string or an array of parts. An empty vector of parts still writes
  // `[]`, so `label` is present in both cases.
  if (const auto* text = std::get_if<std::string>(&value.label)) {
    out["label"] = *text;
  } else {
    out["label"] = to_json(std::get<std::vector<InlayHintLabelPart>>(value.label));
  }
  set(out, "kind", value.kind);
  if (value.text_edits) out["textEdits"] = to_json(*value.text_edits);
  set(out, "tooltip", value.tooltip);
  set(out, "paddingLeft", value.padding_left);
  set(out, "paddingRight", value.padding_right);
  return out;
}

Json to_json(const ParameterInformation& value) {
  Json out = Json::object();
  if (const auto* text = std::get_if<std::string>(&value.label)) {
    out["label"] = *text;
  } else {
    // The offsets become a two-number array, for example start 4 and end 9 as `[4,9]`.
    const auto& [start, end] = std::get<std::pair<std::uint32_t, std::uint32_t>>(value.label);
    out["label"] = Json::array({start, end});
  }
  set(out, "documentation", value.documentation);
  return out;
}

Json to_json(const SignatureInformation& value) {
  Json out{{"label", value.label}};
  set(out, "documentation", value.documentation);
  if (value.parameters) out["parameters"] = to_json(*value.parameters);
  set(out, "activeParameter", value.active_parameter);
  return out;
}

Json to_json(const SignatureHelp& value) {
  Json out{{"signatures", to_json(value.signatures)}};
  set(out, "activeSignature", value.active_signature);
  set(out, "activeParameter", value.active_parameter);
  return out;
}

Json to_json(const DocumentSymbol& value) {
  Json out{{"name", value.name},
           {"kind", value.kind},
           {"range", to_json(value.range)},
           {"selectionRange", to_json(value.selection_range)}};
  set(out, "detail", value.detail);
  set(out, "tags", value.tags);
  set(out, "deprecated", value.deprecated);
  // `children` is a plain vector, so emptiness stands for absence. Otherwise each child comes back
  // through this function, and the recursion goes as deep as the symbols nest.
  if (!value.children.empty()) out["children"] = to_json(value.children);
  return out;
}

Json to_json(const DocumentLink& value) {
  Json out{{"range", to_json(value.range)}};
  set(out, "target", value.target);
  set(out, "tooltip", value.tooltip);
  return out;
}

// Has to stay in step with `to_json_text`: a member added or renamed here must be changed there
// too, at its sorted place.
Json to_json(const PublishDiagnosticsParams& value) {
  Json out{{"uri", value.uri}, {"diagnostics", to_json(value.diagnostics)}};
  set(out, "version", value.version);
  return out;
}

// What a diagnostic with a code, five-digit lines and three-digit columns
// writes besides its message, and its comma.
constexpr std::size_t kDiagnosticMembersBytes = 148;

std::string to_json_text(const PublishDiagnosticsParams& value) {
  // Room for every diagnostic's members besides its message, and the
  // message: a text of megabytes grown by doubling held its old and new
  // buffer at once, beside the list it is written from.
  std::size_t room = value.uri.size() + 64;
  // Two messages of 20 and 30 bytes with a 25-byte URI give 25 + 64 + 168 + 178 = 435. The 64
  // covers the fixed text, the quotes of the URI and the longest version, 49 bytes together. This
  // is an estimate, not a limit: escapes or large `data` only make the string grow.
  for (const Diagnostic& diagnostic : value.diagnostics) room += diagnostic.message.size() + kDiagnosticMembersBytes;
  std::string out;
  out.reserve(room);
  // The members in the sorted order of the object `to_json` makes.
  out += "{\"diagnostics\":[";
  for (std::size_t i = 0; i < value.diagnostics.size(); ++i) {
    if (i > 0) out += ',';
    // The tree of one diagnostic is gone at the end of this statement, so no more than one exists
    // at a time. Using `to_json` keeps the members identical to the tree form.
    out += dump_compact(to_json(value.diagnostics[i]));
  }
  out += "],\"uri\":";
  // Dumped as JSON, not appended raw, so that quotes and escapes come out right.
  out += dump_compact(Json(value.uri));
  if (value.version) {
    out += ",\"version\":";
    out += dump_compact(Json(*value.version));
  }
  out += '}';
  return out;
}

// Without `kind`, the protocol has the client report creations, changes and deletions.
Json to_json(const FileSystemWatcher& value) {
  Json out{{"globPattern", value.glob_pattern}};
  set(out, "kind", value.kind);
  return out;
}

Json to_json(const Registration& value) {
  Json out{{"id", value.id}, {"method", value.method}};
  set(out, "registerOptions", value.register_options);
  return out;
}

Json to_json(const RegistrationParams& value) { return Json{{"registrations", to_json(value.registrations)}}; }

// The id must be the one sent in the matching `Registration`, as the client finds the registration
// by it.
Json to_json(const Unregistration& value) { return Json{{"id", value.id}, {"method", value.method}}; }

Json to_json(const UnregistrationParams& value) {
  // Clients look for exactly this key, so correcting its spelling would make them miss the list.
  return Json{{"unregisterations", to_json(value.unregistrations)}};
}

}  // namespace kez::lsp
