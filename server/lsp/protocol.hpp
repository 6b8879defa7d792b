#pragma once
// The protocol's records that this server reads and writes, with their JSON
// forms. Reading is typed and strict about what it declares: a required
// member that is missing or of the wrong type fails with an error naming the
// method, the JSON path and the reason. Unknown members are ignored, an
// optional member given as null counts as absent, integers must be integers
// of their range (1.0 is no integer). Writing omits absent optional members.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "server/lsp/message.hpp"

namespace kez::lsp {

// ---- Shared records ----

struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;  // UTF-16 code units from the line start
  friend bool operator==(const Position&, const Position&) = default;
};

struct Range {
  Position start;
  Position end;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Location {
  std::string uri;
  Range range;
  friend bool operator==(const Location&, const Location&) = default;
};

struct MarkupContent {
  std::string kind;  // "markdown" or "plaintext"
  std::string value;
  friend bool operator==(const MarkupContent&, const MarkupContent&) = default;
};

// Documentation and tooltips come as plain text or as markup.
using MarkupOrText = std::variant<std::string, MarkupContent>;

struct Command {
  std::string title;
  std::string command;
  std::optional<std::vector<Json>> arguments;
  friend bool operator==(const Command&, const Command&) = default;
};

struct TextEdit {
  Range range;
  std::string new_text;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

struct Diagnostic {
  Range range;
  std::optional<std::int32_t> severity;
  std::optional<std::variant<std::int32_t, std::string>> code;
  std::optional<std::string> source;
  std::string message;
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<Json> data;
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

struct CompletionItemLabelDetails {
  std::optional<std::string> detail;
  std::optional<std::string> description;
  friend bool operator==(const CompletionItemLabelDetails&, const CompletionItemLabelDetails&) = default;
};

struct CompletionItem {
  std::string label;
  std::optional<CompletionItemLabelDetails> label_details;
  std::optional<std::uint32_t> kind;
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<std::string> detail;
  std::optional<MarkupOrText> documentation;
  std::optional<bool> deprecated;
  std::optional<bool> preselect;
  std::optional<std::string> sort_text;
  std::optional<std::string> filter_text;
  std::optional<std::string> insert_text;
  std::optional<std::int32_t> insert_text_format;
  std::optional<TextEdit> text_edit;
  std::optional<std::vector<TextEdit>> additional_text_edits;
  std::optional<Command> command;
  std::optional<Json> data;
  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

// The call- and type-hierarchy items share one shape.
struct HierarchyItem {
  std::string name;
  std::uint32_t kind = 0;  // symbol kind
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<std::string> detail;
  std::string uri;
  Range range;
  Range selection_range;
  std::optional<Json> data;
  friend bool operator==(const HierarchyItem&, const HierarchyItem&) = default;
};

// ---- Parameters read from the client ----

struct WorkspaceFolder {
  std::string uri;
  std::string name;
  friend bool operator==(const WorkspaceFolder&, const WorkspaceFolder&) = default;
};

struct InitializeParams {
  std::optional<std::int32_t> process_id;
  std::optional<std::string> root_uri;
  std::optional<std::string> root_path;
  Json capabilities;  // an object; its contents are not read
  std::optional<std::vector<WorkspaceFolder>> workspace_folders;
  std::optional<Json> initialization_options;  // any JSON value but null
};

// Hover, definition, implementation, highlights, prepare-rename, signature
// help, completion and the hierarchy prepares.
struct TextDocumentPositionParams {
  std::string uri;
  Position position;
};

struct ReferenceParams {
  std::string uri;
  Position position;
  bool include_declaration = false;
};

struct RenameParams {
  std::string uri;
  Position position;
  std::string new_name;
};

// Code lens, document symbols, document links, full semantic tokens, folding.
struct TextDocumentParams {
  std::string uri;
};

// Semantic tokens of a range, inlay hints.
struct TextDocumentRangeParams {
  std::string uri;
  Range range;
};

struct FormattingOptions {
  std::uint32_t tab_size = 0;
  bool insert_spaces = false;
  std::optional<bool> trim_trailing_whitespace;
  std::optional<bool> insert_final_newline;
  std::optional<bool> trim_final_newlines;
};

struct DocumentFormattingParams {
  std::string uri;
  FormattingOptions options;
};

struct DocumentRangeFormattingParams {
  std::string uri;
  Range range;
  FormattingOptions options;
};

struct DocumentOnTypeFormattingParams {
  std::string uri;
  Position position;
  std::string ch;
  FormattingOptions options;
};

// `only` and `triggerKind` of the context are not read.
struct CodeActionParams {
  std::string uri;
  Range range;
  std::vector<Diagnostic> diagnostics;
};

struct SelectionRangeParams {
  std::string uri;
  std::vector<Position> positions;
};

struct ExecuteCommandParams {
  std::string command;
  std::vector<Json> arguments;  // empty when absent
};

struct WorkspaceSymbolParams {
  std::string query;
};

// Incoming and outgoing calls, supertypes and subtypes.
struct HierarchyItemParams {
  HierarchyItem item;
};

struct DidOpenTextDocumentParams {
  std::string uri;
  std::string language_id;
  std::int32_t version = 0;
  std::string text;
};

struct TextDocumentContentChange {
  std::optional<Range> range;
  std::string text;
};

struct DidChangeTextDocumentParams {
  std::string uri;
  std::int32_t version = 0;
  std::vector<TextDocumentContentChange> content_changes;
};

struct DidSaveTextDocumentParams {
  std::string uri;
  std::optional<std::string> text;
};

struct DidCloseTextDocumentParams {
  std::string uri;
};

struct FileEvent {
  std::string uri;
  std::uint32_t type = 0;  // 1 created, 2 changed, 3 deleted
};

struct DidChangeWatchedFilesParams {
  std::vector<FileEvent> changes;
};

struct DidChangeConfigurationParams {
  Json settings;  // any JSON value, null when absent
};

struct CancelParams {
  RequestId id;
};

// Why params did not decode. `describe` gives "<method>: <path>: <reason>",
// the text that follows a method's "invalid … params: " prefix.
struct DecodeError {
  std::string method;
  std::string path;  // a JSON pointer into the params, "" for the whole value
  std::string reason;
  std::string describe() const;
};

// Decoders, one per record read: `decode<T>(method, params)`.
template <class T>
std::expected<T, DecodeError> decode(std::string_view method, const Json& params);

// Also kept by themselves: the record a completion resolve reads back.
std::expected<CompletionItem, DecodeError> decode_completion_item(std::string_view method, const Json& value);

// ---- Results and notifications written to the client ----

struct Hover {
  MarkupContent contents;
  std::optional<Range> range;
};

struct DocumentHighlight {
  Range range;
  std::optional<std::int32_t> kind;  // 1 text, 2 read, 3 write
};

struct CodeLens {
  Range range;
  std::optional<Command> command;
  std::optional<Json> data;
};

// Only the `changes` form.
struct WorkspaceEdit {
  std::map<std::string, std::vector<TextEdit>> changes;
};

struct SemanticTokens {
  std::vector<std::uint32_t> data;
};

struct FoldingRange {
  std::uint32_t start_line = 0;
  std::optional<std::uint32_t> start_character;
  std::uint32_t end_line = 0;
  std::optional<std::uint32_t> end_character;
  std::optional<std::string> kind;
};

// A selection range and its parents, innermost first: written as the
// protocol's nesting of `parent` members.
struct SelectionRange {
  std::vector<Range> chain;
};

struct CompletionList {
  bool is_incomplete = false;
  std::vector<CompletionItem> items;
};

// The workspace-symbol answer; the same JSON serves both of the protocol's
// shapes for it.
struct SymbolInformation {
  std::string name;
  std::uint32_t kind = 0;
  Location location;
  std::optional<std::string> container_name;
};

struct CallHierarchyIncomingCall {
  HierarchyItem from;
  std::vector<Range> from_ranges;
};

struct CallHierarchyOutgoingCall {
  HierarchyItem to;
  std::vector<Range> from_ranges;
};

struct CodeAction {
  std::string title;
  std::optional<std::string> kind;
  std::optional<std::vector<Diagnostic>> diagnostics;
  std::optional<bool> is_preferred;
  std::optional<WorkspaceEdit> edit;
  std::optional<Command> command;
};

struct InlayHintLabelPart {
  std::string value;
  std::optional<MarkupOrText> tooltip;
  std::optional<Location> location;
  std::optional<Command> command;
};

struct InlayHint {
  Position position;
  std::variant<std::string, std::vector<InlayHintLabelPart>> label;
  std::optional<std::uint32_t> kind;  // 1 type, 2 parameter
  std::optional<std::vector<TextEdit>> text_edits;
  std::optional<MarkupOrText> tooltip;
  std::optional<bool> padding_left;
  std::optional<bool> padding_right;
};

struct ParameterInformation {
  // The text, or its [start, end) in UTF-16 units within the signature.
  std::variant<std::string, std::pair<std::uint32_t, std::uint32_t>> label;
  std::optional<MarkupOrText> documentation;
};

struct SignatureInformation {
  std::string label;
  std::optional<MarkupOrText> documentation;
  std::optional<std::vector<ParameterInformation>> parameters;
  std::optional<std::uint32_t> active_parameter;
};

struct SignatureHelp {
  std::vector<SignatureInformation> signatures;
  std::optional<std::uint32_t> active_signature;
  std::optional<std::uint32_t> active_parameter;
};

struct DocumentSymbol {
  std::string name;
  std::optional<std::string> detail;
  std::uint32_t kind = 0;
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<bool> deprecated;
  Range range;
  Range selection_range;
  std::vector<DocumentSymbol> children;  // `children` is left out when empty
};

struct DocumentLink {
  Range range;
  std::optional<std::string> target;
  std::optional<std::string> tooltip;
};

struct PublishDiagnosticsParams {
  std::string uri;
  std::optional<std::int32_t> version;
  std::vector<Diagnostic> diagnostics;
};

struct FileSystemWatcher {
  std::string glob_pattern;
  std::optional<std::uint32_t> kind;
};

struct Registration {
  std::string id;
  std::string method;
  std::optional<Json> register_options;
};

struct RegistrationParams {
  std::vector<Registration> registrations;
};

struct Unregistration {
  std::string id;
  std::string method;
};

struct UnregistrationParams {
  std::vector<Unregistration> unregistrations;  // written "unregisterations", as the protocol spells it
};

Json to_json(const Position& value);
Json to_json(const Range& value);
Json to_json(const Location& value);
Json to_json(const MarkupContent& value);
Json to_json(const MarkupOrText& value);
Json to_json(const Command& value);
Json to_json(const TextEdit& value);
Json to_json(const Diagnostic& value);
Json to_json(const CompletionItem& value);
Json to_json(const HierarchyItem& value);
Json to_json(const Hover& value);
Json to_json(const DocumentHighlight& value);
Json to_json(const CodeLens& value);
Json to_json(const WorkspaceEdit& value);
Json to_json(const SemanticTokens& value);
Json to_json(const FoldingRange& value);
Json to_json(const SelectionRange& value);
Json to_json(const CompletionList& value);
Json to_json(const SymbolInformation& value);
Json to_json(const CallHierarchyIncomingCall& value);
Json to_json(const CallHierarchyOutgoingCall& value);
Json to_json(const CodeAction& value);
Json to_json(const InlayHintLabelPart& value);
Json to_json(const InlayHint& value);
Json to_json(const ParameterInformation& value);
Json to_json(const SignatureInformation& value);
Json to_json(const SignatureHelp& value);
Json to_json(const DocumentSymbol& value);
Json to_json(const DocumentLink& value);
Json to_json(const PublishDiagnosticsParams& value);
// The same params as JSON text, the bytes `to_json`'s compact dump gives,
// written one diagnostic at a time: as one JSON tree a document full of
// findings took many times its text.
std::string to_json_text(const PublishDiagnosticsParams& value);
Json to_json(const FileSystemWatcher& value);
Json to_json(const Registration& value);
Json to_json(const RegistrationParams& value);
Json to_json(const Unregistration& value);
Json to_json(const UnregistrationParams& value);

// A JSON array of any of the above.
template <class T>
Json to_json(const std::vector<T>& values) {
  Json out = Json::array();
  for (const T& value : values) out.push_back(to_json(value));
  return out;
}

}  // namespace kez::lsp
