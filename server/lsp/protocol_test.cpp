/*
 * Checks the language-server message layer in both directions: JSON request parameters decoded
 * into records, and result records encoded as JSON. Decoding cases are tables of input and
 * expected outcome, where a failure is matched by its full text of method, path and reason.
 * Encoding cases build records and compare their compact dump with literal JSON, so member order
 * and omitted members are pinned to the byte. The last test joins the halves by encoding
 * completion and hierarchy items, decoding them again and comparing the records. Apart from small
 * helpers at the top, each test builds its own data, so the tests can run in any order.
 */
#include "server/lsp/protocol.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kez::lsp {
namespace {

// Builds an item with the label set and everything else at its default, which encodes as just
// {"label":"a"} for the label "a". Callers that need more fill in the fields afterwards, as the
// round-trip test does.
CompletionItem labelled(std::string label) {
  CompletionItem item;
  item.label = std::move(label);
  return item;
}

// "ok", or the error text a -32602 reply would carry after its prefix.
template <class T>
std::string outcome(const char* method, const std::string& json) {
  // The template argument picks the record to decode into, while the method string only ends up in
  // the error text. The two aren't checked against each other, so a case has to pair them
  // correctly itself.
  auto decoded = decode<T>(method, Json::parse(json));
  return decoded ? "ok" : decoded.error().describe();
}

// One row of the decoding table. The record type differs from row to row, so it is hidden inside
// the callable and only the resulting string is compared.
struct DecodeCase {
  const char* name;
  // Decoding is put off until the loop calls this, so a mismatch is reported with the row's name
  // beside it.
  std::function<std::string()> run;
  std::string expected;
};

// The JSON argument may be full of commas because a raw string literal is a single token to the
// preprocessor. TYPE has no such protection: a template type with a bare comma between its
// arguments would be split into two macro arguments. The lambda captures nothing, since what it
// uses is pasted in as literals.
#define CASE(NAME, TYPE, METHOD, JSON, EXPECTED) \
  DecodeCase { NAME, [] { return outcome<TYPE>(METHOD, JSON); }, EXPECTED }

// Error paths start at "/" for the parameters themselves and add one segment per member or
// zero-based array index. In the didChange row, the second change lacks its text and gives
// "/contentChanges/1/text". Decoding stops at the first problem: in the code action row both
// diagnostics are incomplete, yet only "/context/diagnostics/0/message" is named. Editing the
// wording of a reason in the decoder therefore means editing the matching rows here.
TEST(Decode, AcceptsWellFormedParamsAndNamesMethodPathAndReason) {
  // Number limits are tested on both sides of the edge. A line of 4294967295 is accepted and
  // 4294967296 is refused; a version of 2147483647 is accepted and 2147483648 is refused. 1.0 is
  // refused although its value is whole, because the check is on the kind of JSON number. Null
  // stands for absence only where a member is optional, as with the didSave text; for the required
  // newName it is a type error, "expected a string", and not a missing member.
  const std::vector<DecodeCase> cases = {
      CASE("hover", TextDocumentPositionParams, "textDocument/hover",
           R"({"textDocument":{"uri":"file:///w/main.kez"},"position":{"line":3,"character":7}})", "ok"),
      CASE("unknown members ignored", TextDocumentPositionParams, "textDocument/hover",
           R"({"textDocument":{"uri":"file:///a","version":2},"position":{"line":0,"character":0},"workDoneToken":"t","x":1})",
           "ok"),
      CASE("largest u32 position", TextDocumentPositionParams, "textDocument/hover",
           R"({"textDocument":{"uri":"file:///a"},"position":{"line":4294967295,"character":0}})", "ok"),
      CASE("params null", TextDocumentPositionParams, "textDocument/hover", "null",
           "textDocument/hover: /: expected an object"),
      CASE("missing position", TextDocumentPositionParams, "textDocument/hover", R"({"textDocument":{"uri":"file:///a"}})",
           "textDocument/hover: /position: required member is missing"),
      CASE("line past u32", TextDocumentPositionParams, "textDocument/definition",
           R"({"textDocument":{"uri":"file:///a"},"position":{"line":4294967296,"character":0}})",
           "textDocument/definition: /position/line: expected an unsigned 32-bit integer"),
      CASE("negative character", TextDocumentPositionParams, "textDocument/hover",
           R"({"textDocument":{"uri":"file:///a"},"position":{"line":0,"character":-1}})",
           "textDocument/hover: /position/character: expected an unsigned 32-bit integer"),
      CASE("1.0 is no integer", TextDocumentPositionParams, "textDocument/hover",
           R"({"textDocument":{"uri":"file:///a"},"position":{"line":1.0,"character":0}})",
           "textDocument/hover: /position/line: expected an unsigned 32-bit integer"),
      CASE("uri must parse", TextDocumentPositionParams, "textDocument/hover",
           R"({"textDocument":{"uri":"not a uri"},"position":{"line":0,"character":0}})",
           "textDocument/hover: /textDocument/uri: not a valid URI"),
      CASE("other schemes parse", TextDocumentParams, "textDocument/foldingRange",
           R"({"textDocument":{"uri":"untitled:Untitled-1"}})", "ok"),
      CASE("references", ReferenceParams, "textDocument/references",
           R"({"textDocument":{"uri":"file:///a"},"position":{"line":0,"character":1},"context":{"includeDeclaration":true}})",
           "ok"),
      CASE("references without context", ReferenceParams, "textDocument/references",
           R"({"textDocument":{"uri":"file:///a"},"position":{"line":0,"character":1}})",
           "textDocument/references: /context: required member is missing"),
      CASE("references flag not a boolean", ReferenceParams, "textDocument/references",
           R"({"textDocument":{"uri":"file:///a"},"position":{"line":0,"character":1},"context":{"includeDeclaration":1}})",
           "textDocument/references: /context/includeDeclaration: expected a boolean"),
      CASE("rename", RenameParams, "textDocument/rename",
           R"({"textDocument":{"uri":"file:///a"},"position":{"line":0,"character":1},"newName":"b"})", "ok"),
      CASE("rename name null", RenameParams, "textDocument/rename",
           R"({"textDocument":{"uri":"file:///a"},"position":{"line":0,"character":1},"newName":null})",
           "textDocument/rename: /newName: expected a string"),
      CASE("formatting", DocumentFormattingParams, "textDocument/formatting",
           R"({"textDocument":{"uri":"file:///a"},"options":{"tabSize":4,"insertSpaces":true,"trimTrailingWhitespace":null}})",
           "ok"),
      CASE("formatting options missing", DocumentFormattingParams, "textDocument/formatting",
           R"({"textDocument":{"uri":"file:///a"}})", "textDocument/formatting: /options: required member is missing"),
      CASE("range formatting", DocumentRangeFormattingParams, "textDocument/rangeFormatting",
           R"({"textDocument":{"uri":"file:///a"},"range":{"start":{"line":0,"character":0},"end":{"line":1,"character":0}},"options":{"tabSize":2,"insertSpaces":false}})",
           "ok"),
      CASE("on-type", DocumentOnTypeFormattingParams, "textDocument/onTypeFormatting",
           R"({"textDocument":{"uri":"file:///a"},"position":{"line":1,"character":0},"ch":"\n","options":{"tabSize":4,"insertSpaces":true}})",
           "ok"),
      CASE("inlay hint range end missing", TextDocumentRangeParams, "textDocument/inlayHint",
           R"({"textDocument":{"uri":"file:///a"},"range":{"start":{"line":0,"character":0}}})",
           "textDocument/inlayHint: /range/end: required member is missing"),
      CASE("code action", CodeActionParams, "textDocument/codeAction",
           R"({"textDocument":{"uri":"file:///a"},"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},
               "context":{"diagnostics":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":3}},
               "severity":1,"code":"E0100","source":"kez-ide","message":"unresolved"}],"only":["quickfix"],"triggerKind":1}})",
           "ok"),
      CASE("code action diagnostic without message", CodeActionParams, "textDocument/codeAction",
           R"({"textDocument":{"uri":"file:///a"},"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},
               "context":{"diagnostics":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":3}}},{}]}})",
           "textDocument/codeAction: /context/diagnostics/0/message: required member is missing"),
      CASE("selection ranges", SelectionRangeParams, "textDocument/selectionRange",
           R"({"textDocument":{"uri":"file:///a"},"positions":[{"line":0,"character":0},{"line":2,"character":"x"}]})",
           "textDocument/selectionRange: /positions/1/character: expected an unsigned 32-bit integer"),
      CASE("execute command without arguments", ExecuteCommandParams, "workspace/executeCommand", R"({"command":"kez.ssr"})",
           "ok"),
      CASE("execute command arguments not a list", ExecuteCommandParams, "workspace/executeCommand",
           R"({"command":"kez.ssr","arguments":{}})", "workspace/executeCommand: /arguments: expected an array"),
      CASE("workspace symbol", WorkspaceSymbolParams, "workspace/symbol", R"({"query":"Foo","partialResultToken":1})", "ok"),
      CASE("workspace symbol query missing", WorkspaceSymbolParams, "workspace/symbol", R"({})",
           "workspace/symbol: /query: required member is missing"),
      CASE("incoming calls", HierarchyItemParams, "callHierarchy/incomingCalls",
           R"({"item":{"name":"f","kind":12,"uri":"file:///a","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":9}},
               "selectionRange":{"start":{"line":0,"character":3},"end":{"line":0,"character":4}},"data":{"project":0,"target":3}}})",
           "ok"),
      CASE("hierarchy item kind negative", HierarchyItemParams, "typeHierarchy/supertypes",
           R"({"item":{"name":"f","kind":-12,"uri":"file:///a","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":9}},
               "selectionRange":{"start":{"line":0,"character":3},"end":{"line":0,"character":4}}}})",
           "typeHierarchy/supertypes: /item/kind: expected an unsigned 32-bit integer"),
      CASE("did open", DidOpenTextDocumentParams, "textDocument/didOpen",
           R"({"textDocument":{"uri":"file:///a","languageId":"kez","version":-5,"text":"fn main() {}"}})", "ok"),
      CASE("did open version past i32", DidOpenTextDocumentParams, "textDocument/didOpen",
           R"({"textDocument":{"uri":"file:///a","languageId":"kez","version":2147483648,"text":""}})",
           "textDocument/didOpen: /textDocument/version: expected a signed 32-bit integer"),
      CASE("did change", DidChangeTextDocumentParams, "textDocument/didChange",
           R"({"textDocument":{"uri":"file:///a","version":2147483647},"contentChanges":[{"text":"x"}]})", "ok"),
      CASE("did change text missing", DidChangeTextDocumentParams, "textDocument/didChange",
           R"({"textDocument":{"uri":"file:///a","version":1},"contentChanges":[{"text":"x"},{"range":null}]})",
           "textDocument/didChange: /contentChanges/1/text: required member is missing"),
      CASE("did save", DidSaveTextDocumentParams, "textDocument/didSave", R"({"textDocument":{"uri":"file:///a"},"text":null})",
           "ok"),
      CASE("did close", DidCloseTextDocumentParams, "textDocument/didClose", R"({"textDocument":{}})",
           "textDocument/didClose: /textDocument/uri: required member is missing"),
      CASE("watched files", DidChangeWatchedFilesParams, "workspace/didChangeWatchedFiles",
           R"({"changes":[{"uri":"file:///l/a.kezi","type":2}]})", "ok"),
      CASE("watched file type text", DidChangeWatchedFilesParams, "workspace/didChangeWatchedFiles",
           R"({"changes":[{"uri":"file:///l/a.kezi","type":"changed"}]})",
           "workspace/didChangeWatchedFiles: /changes/0/type: expected an unsigned 32-bit integer"),
      CASE("configuration of any shape", DidChangeConfigurationParams, "workspace/didChangeConfiguration",
           R"({"settings":[1]})", "ok"),
      CASE("cancel by text id", CancelParams, "$/cancelRequest", R"({"id":"7"})", "ok"),
      CASE("cancel by fraction", CancelParams, "$/cancelRequest", R"({"id":7.5})",
           "$/cancelRequest: /id: expected an integer or a string"),
      CASE("initialize", InitializeParams, "initialize",
           R"({"processId":12,"rootUri":null,"capabilities":{"textDocument":{}},"clientInfo":{"name":"ed","version":"1"},
               "workspaceFolders":[{"uri":"file:///w","name":"w"}],"initializationOptions":{"kez":{}},"trace":"off"})",
           "ok"),
      CASE("initialize without capabilities", InitializeParams, "initialize", R"({"processId":null})",
           "initialize: /capabilities: required member is missing"),
      CASE("initialize capabilities not an object", InitializeParams, "initialize", R"({"capabilities":[]})",
           "initialize: /capabilities: expected an object"),
      CASE("initialize folders of the wrong type", InitializeParams, "initialize",
           R"({"capabilities":{},"workspaceFolders":{"uri":"file:///w"}})", "initialize: /workspaceFolders: expected an array"),
      CASE("initialize process id a text", InitializeParams, "initialize", R"({"capabilities":{},"processId":"12"})",
           "initialize: /processId: expected a signed 32-bit integer"),
      CASE("initialize client name missing", InitializeParams, "initialize", R"({"capabilities":{},"clientInfo":{}})",
           "initialize: /clientInfo/name: required member is missing"),
      CASE("path segments escaped", DidChangeConfigurationParams, "m/x", R"([])", "m/x: /: expected an object"),
  };
  // EXPECT lets the loop go on after a mismatch, so one run lists every failing row by name.
  for (const DecodeCase& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// The table above only shows that input is accepted; this test looks at the decoded fields,
// including what optional members become when they are null or left out.
TEST(Decode, KeepsWhatItRead) {
  auto open = decode<DidOpenTextDocumentParams>(
      "textDocument/didOpen", Json::parse(R"({"textDocument":{"uri":"file:///a","languageId":"kez","version":-5,"text":"é"}})"));
  // ASSERT leaves the test on failure, which matters because the next lines read through the
  // result and there would be no value to read. The same guard precedes the other reads in this
  // test.
  ASSERT_TRUE(open.has_value());
  // The record is flat: uri, version and text sit directly in it, although the JSON nests them
  // under textDocument.
  EXPECT_EQ(open->uri, "file:///a");
  EXPECT_EQ(open->version, -5);
  // The text contains a character outside ASCII, so this also shows that its bytes arrive
  // unchanged.
  EXPECT_EQ(open->text, "é");

  auto init = decode<InitializeParams>("initialize", Json::parse(R"({"capabilities":{},"workspaceFolders":null,"initializationOptions":null})"));
  ASSERT_TRUE(init.has_value());
  EXPECT_FALSE(init->workspace_folders.has_value());  // null counts as absent
  EXPECT_FALSE(init->initialization_options.has_value());
  // A bare string is used on purpose: initialization options are kept as raw JSON of whatever
  // shape, while capabilities in the same message must be an object.
  auto options = decode<InitializeParams>("initialize", Json::parse(R"({"capabilities":{},"initializationOptions":"text"})"));
  ASSERT_TRUE(options.has_value());
  // The field is optional, so this equality holds only if it is present and equal to the string.
  EXPECT_EQ(options->initialization_options, Json("text"));

  auto command = decode<ExecuteCommandParams>("workspace/executeCommand", Json::parse(R"({"command":"kez.ssr","arguments":["a ==>> b"]})"));
  ASSERT_TRUE(command.has_value());
  // Arguments also stay raw JSON, one element per array entry. The search pattern must come
  // through with its spaces and arrows intact.
  EXPECT_EQ(command->arguments, std::vector<Json>{Json("a ==>> b")});

  auto cancel = decode<CancelParams>("$/cancelRequest", Json::parse(R"({"id":42})"));
  ASSERT_TRUE(cancel.has_value());
  // The explicit 64-bit type makes the expected id a number. A text id such as "7" is accepted as
  // well, so an id of 42 must not come back as the text "42".
  EXPECT_EQ(cancel->id, RequestId(std::int64_t{42}));

  // Empty parameters are enough here: a missing settings member is no error and reads as JSON
  // null. The parameters themselves must still be an object, as the last row of the decoding table
  // shows with an array.
  auto config = decode<DidChangeConfigurationParams>("workspace/didChangeConfiguration", Json::parse("{}"));
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->settings.is_null());
}

// What the server writes, compared as compact text: absent members are left
// out, never written as null, and nothing else sneaks in.
TEST(Encode, WritesTheProtocolShapes) {
  // Start and end differ in their character (2 and 5), so swapping them would change the output.
  const Range r{{1, 2}, {1, 5}};
  // Differs from r in all four numbers that are written, so a symbol whose range and
  // selectionRange were exchanged would fail its case.
  const Range whole{{0, 0}, {3, 1}};
  struct Case {
    const char* name;
    Json json;
    // These are raw strings, so \n is a backslash followed by an n, exactly as a line break
    // appears in dumped JSON. The incoming call and signature help cases use the delimiter j
    // because their text contains a closing parenthesis right before a quote, which would end a
    // plain raw string too early.
    std::string expected;
  };
  // Keys are expected in alphabetical order whatever order the record or literal has: the call
  // item's data is built as target, project and written as project, target. Values that are
  // present but empty or false are still written, such as "fromRanges":[] and
  // "paddingRight":false; the children of a document symbol are the exception and vanish when
  // empty. A parameter label can be text or a pair of offsets with the end excluded: in "fn f(a:
  // i32, b: str)" the b is at 13 and the closing parenthesis at 19, so [13,19] covers "b: str".
  const std::vector<Case> cases = {
      {"hover", to_json(Hover{{"markdown", "```kez\nfn f()\n```"}, std::nullopt}),
       R"({"contents":{"kind":"markdown","value":"```kez\nfn f()\n```"}})"},
      {"hover with range", to_json(Hover{{"markdown", "x"}, r}),
       R"({"contents":{"kind":"markdown","value":"x"},"range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}}})"},
      {"location", to_json(Location{"file:///a", r}),
       R"({"range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}},"uri":"file:///a"})"},
      {"highlight", to_json(DocumentHighlight{r, 3}),
       R"({"kind":3,"range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}}})"},
      {"code lens", to_json(CodeLens{r, Command{"2 references", "kez.showReferences", std::vector<Json>{Json("file:///a")}}, std::nullopt}),
       R"({"command":{"arguments":["file:///a"],"command":"kez.showReferences","title":"2 references"},"range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}}})"},
      {"workspace edit", to_json(WorkspaceEdit{{{"file:///b", {TextEdit{r, "x"}}}, {"file:///a", {}}}}),
       R"({"changes":{"file:///a":[],"file:///b":[{"newText":"x","range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}}}]}})"},
      {"semantic tokens", to_json(SemanticTokens{{0, 4, 3, 5, 1}}), R"({"data":[0,4,3,5,1]})"},
      {"folding range", to_json(FoldingRange{2, std::nullopt, 9, std::nullopt, "comment"}), R"({"endLine":9,"kind":"comment","startLine":2})"},
      {"selection chain", to_json(SelectionRange{{r, whole}}),
       R"({"parent":{"range":{"end":{"character":1,"line":3},"start":{"character":0,"line":0}}},"range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}}})"},
      {"symbol", to_json(SymbolInformation{"Point", 23, Location{"file:///a", r}, std::nullopt}),
       R"({"kind":23,"location":{"range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}},"uri":"file:///a"},"name":"Point"})"},
      {"symbol in a container", to_json(SymbolInformation{"x", 8, Location{"file:///a", r}, "Point"})["containerName"],
       R"("Point")"},
      {"incoming call",
       to_json(CallHierarchyIncomingCall{HierarchyItem{"f", 12, std::nullopt, "fn f()", "file:///a", whole, r, Json{{"target", 4}, {"project", 0}}}, {r}}),
       R"j({"from":{"data":{"project":0,"target":4},"detail":"fn f()","kind":12,"name":"f","range":{"end":{"character":1,"line":3},"start":{"character":0,"line":0}},"selectionRange":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}},"uri":"file:///a"},"fromRanges":[{"end":{"character":5,"line":1},"start":{"character":2,"line":1}}]})j"},
      {"outgoing call", to_json(CallHierarchyOutgoingCall{HierarchyItem{"g", 12, std::nullopt, std::nullopt, "file:///a", r, r, std::nullopt}, {}}),
       R"({"fromRanges":[],"to":{"kind":12,"name":"g","range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}},"selectionRange":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}},"uri":"file:///a"}})"},
      {"code action", to_json(CodeAction{"Add import", "quickfix", std::nullopt, true, WorkspaceEdit{{{"file:///a", {TextEdit{r, "use m;\n"}}}}}, std::nullopt}),
       R"({"edit":{"changes":{"file:///a":[{"newText":"use m;\n","range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}}}]}},"isPreferred":true,"kind":"quickfix","title":"Add import"})"},
      {"inlay hint with parts",
       to_json(InlayHint{{4, 9},
                         std::vector<InlayHintLabelPart>{
                             {": ", std::nullopt, std::nullopt, std::nullopt},
                             {"Point", MarkupOrText(MarkupContent{"markdown", "struct Point"}), std::nullopt,
                              Command{"Go to type definition", "kez.openLocation",
                                      std::vector<Json>{Json{{"range", to_json(r)}, {"uri", "file:///a"}}}}}},
                         1, std::nullopt, std::nullopt, true, std::nullopt}),
       R"({"kind":1,"label":[{"value":": "},{"command":{"arguments":[{"range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}},"uri":"file:///a"}],"command":"kez.openLocation","title":"Go to type definition"},"tooltip":{"kind":"markdown","value":"struct Point"},"value":"Point"}],"paddingLeft":true,"position":{"character":9,"line":4}})"},
      {"inlay hint with a text label", to_json(InlayHint{{0, 1}, std::string("x:"), 2, std::nullopt, MarkupOrText(std::string("t")), std::nullopt, false}),
       R"({"kind":2,"label":"x:","paddingRight":false,"position":{"character":1,"line":0},"tooltip":"t"})"},
      {"signature help",
       to_json(SignatureHelp{{SignatureInformation{"fn f(a: i32, b: str)", std::nullopt,
                                                   std::vector<ParameterInformation>{{std::string("a: i32"), std::nullopt},
                                                                                     {std::pair<std::uint32_t, std::uint32_t>{13, 19}, std::nullopt}},
                                                   1}},
                             0, 1}),
       R"j({"activeParameter":1,"activeSignature":0,"signatures":[{"activeParameter":1,"label":"fn f(a: i32, b: str)","parameters":[{"label":"a: i32"},{"label":[13,19]}]}]})j"},
      {"document symbols nest, empty children left out",
       to_json(DocumentSymbol{"m", std::nullopt, 2, std::nullopt, std::nullopt, whole, r,
                              {DocumentSymbol{"f", std::nullopt, 12, std::nullopt, std::nullopt, r, r, {}}}}),
       R"({"children":[{"kind":12,"name":"f","range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}},"selectionRange":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}}}],"kind":2,"name":"m","range":{"end":{"character":1,"line":3},"start":{"character":0,"line":0}},"selectionRange":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}}})"},
      {"document link", to_json(DocumentLink{r, "file:///std/io.kezi", std::nullopt}),
       R"({"range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}},"target":"file:///std/io.kezi"})"},
      {"publish diagnostics",
       to_json(PublishDiagnosticsParams{"file:///a", std::nullopt,
                                        {Diagnostic{r, 1, std::variant<std::int32_t, std::string>("E0100"), "kez-ide", "unresolved name `x`",
                                                    std::nullopt, std::nullopt}}}),
       R"({"diagnostics":[{"code":"E0100","message":"unresolved name `x`","range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}},"severity":1,"source":"kez-ide"}],"uri":"file:///a"})"},
      {"publish nothing, with a version", to_json(PublishDiagnosticsParams{"file:///a", 3, {}}), R"({"diagnostics":[],"uri":"file:///a","version":3})"},
      {"registration",
       to_json(RegistrationParams{{Registration{"kez-library-watcher-1", "workspace/didChangeWatchedFiles",
                                                Json{{"watchers", to_json(std::vector<FileSystemWatcher>{{"/lib/**/*.kezi", std::nullopt}})}}}}}),
       R"({"registrations":[{"id":"kez-library-watcher-1","method":"workspace/didChangeWatchedFiles","registerOptions":{"watchers":[{"globPattern":"/lib/**/*.kezi"}]}}]})"},
      {"unregistration is spelled the protocol's way",
       to_json(UnregistrationParams{{Unregistration{"kez-library-watcher-1", "workspace/didChangeWatchedFiles"}}}),
       R"({"unregisterations":[{"id":"kez-library-watcher-1","method":"workspace/didChangeWatchedFiles"}]})"},
      {"completion list", to_json(CompletionList{true, {labelled("a")}}), R"({"isIncomplete":true,"items":[{"label":"a"}]})"},
  };
  // Comparing dumped text and not JSON trees is what makes key order and spacing part of the
  // check.
  for (const Case& c : cases) EXPECT_EQ(dump_compact(c.json), c.expected) << c.name;
}

// Diagnostics go out as text written one at a time: the same bytes as the
// JSON tree's dump, with and without a version, and with a text that is
// not UTF-8.
TEST(Encode, PublishedDiagnosticsAsTextMatchTheirTree) {
  const Range r{{1, 2}, {1, 5}};
  const Diagnostic one{r, 1, std::variant<std::int32_t, std::string>("E0100"), "kez-ide", "unresolved name `x`",
                       std::nullopt, std::nullopt};
  // The byte 0xff cannot occur in valid UTF-8, and the quotes and line break need escaping. The
  // missing code also makes this record's set of members differ from the first one's.
  const Diagnostic two{r, 2, std::nullopt, "kez-ide", "bad \xff \"quote\"\n", std::nullopt, std::nullopt};
  // The lists hold zero, one and three diagnostics, which covers the empty array, no separator and
  // separators between elements. The last case puts the invalid byte in the uri too and uses a
  // negative version.
  const std::vector<PublishDiagnosticsParams> cases = {
      {"file:///a", std::nullopt, {}},
      {"file:///a", 3, {one}},
      {"file:///b c\xff", -1, {one, two, one}},
  };
  for (const PublishDiagnosticsParams& params : cases) {
    // The expected side is computed, not literal, so this only proves that the two writers agree.
    // The tree's own shape is pinned by the literal cases in the test above. A member added to one
    // writer must be added to the other, in its alphabetical place, or the texts part ways.
    EXPECT_EQ(to_json_text(params), dump_compact(to_json(params))) << params.uri;
  }
}

// The chain is stored as a flat list, innermost range first, and written as nested parent objects.
// A long chain makes sure that each level hangs below the right one.
TEST(Encode, LongSelectionChainsNest) {
  SelectionRange chain;
  // Each range encloses the one before it: i = 0 gives characters 200 to 200, i = 1 gives 199 to
  // 201, and i = 199 gives 1 to 399. Since i stays below 200, the unsigned subtraction cannot wrap
  // around.
  for (std::uint32_t i = 0; i < 200; ++i) chain.chain.push_back(Range{{0, 200 - i}, {0, 200 + i}});
  Json json = to_json(chain);
  // Walks down the tree by pointer, so no subtree is copied. It points into json, which must stay
  // alive and unchanged during the walk.
  const Json* at = &json;
  for (std::uint32_t i = 0; i < 200; ++i) {
    // The start character alone identifies the level, because it falls by one with each step
    // outwards.
    ASSERT_EQ((*at)["range"]["start"]["character"], 200 - i);
    // 200 ranges have only 199 parent links. The condition skips the step after the last range,
    // which has no parent to move to, and leaves the pointer on the outermost object for the check
    // below.
    if (i + 1 < 200) at = &(*at)["parent"];
  }
  EXPECT_FALSE(at->contains("parent"));
}

// Items and hierarchy items travel through the editor and come back: what
// the server writes must read back as the same record.
TEST(RoundTrip, CompletionAndHierarchyItems) {
  const Range r{{1, 2}, {1, 5}};
  // Fills in the optional fields, so that one dropped or misnamed by either the encoder or the
  // decoder shows up as an inequality.
  CompletionItem full = labelled("clamp");
  full.label_details = CompletionItemLabelDetails{" fn(x: i32) -> i32", "function"};
  full.kind = 3;
  full.tags = std::vector<std::int32_t>{1};
  full.documentation = MarkupOrText(MarkupContent{"markdown", "Clamps."});
  full.deprecated = true;
  full.sort_text = "04_clamp";
  full.filter_text = "clamp";
  full.insert_text = "clamp(${1:x})$0";
  full.insert_text_format = 2;
  full.text_edit = TextEdit{r, "clamp(${1:x})$0"};
  full.additional_text_edits = std::vector<TextEdit>{TextEdit{{{0, 0}, {0, 0}}, "use util::clamp;\n"}};
  // Opaque data for the server's own use; the editor hands it back as it came, so it must survive
  // without any change.
  full.data = Json{{"end", 14}, {"file_id", 3}, {"start", 9}};
  CompletionItem sparse = labelled("x");
  // Details that are present but hold nothing, as opposed to the plain "count" item, which has no
  // details at all.
  sparse.label_details = CompletionItemLabelDetails{};
  // Documentation as a bare string, the other form besides the markup object used in the full
  // item. Decoding has to choose between them by the JSON type.
  sparse.documentation = MarkupOrText(std::string("plain"));
  // The order matters further down: items[1] must be the full item, the only one with data.
  const std::vector<CompletionItem> items = {labelled("count"), full, sparse};
  for (const CompletionItem& item : items) {
    Json json = to_json(item);
    auto back = decode_completion_item("completionItem/resolve", json);
    ASSERT_TRUE(back.has_value()) << json.dump();
    // Relies on the record's own equality, so a field left out of that comparison would go
    // unnoticed here.
    EXPECT_EQ(*back, item) << json.dump();
    // Encoding the decoded record again compares it through the JSON as well, independently of the
    // record's equality.
    EXPECT_EQ(to_json(*back), json);
  }
  EXPECT_EQ(dump_compact(to_json(items[1])["data"]), R"({"end":14,"file_id":3,"start":9})");

  // The uri holds an escaped space, %20, which must come back still escaped; decoding it on the
  // way would make the records differ.
  const HierarchyItem item{"Point", 23, std::vector<std::int32_t>{1}, "struct Point", "file:///a%20b/m.kez", r, r,
                           Json{{"target", 7}, {"project", 1}}};
  // A hierarchy item isn't decoded alone but as the "item" member of the request, so the encoded
  // record is wrapped the same way first.
  auto back = decode<HierarchyItemParams>("typeHierarchy/subtypes", Json{{"item", to_json(item)}});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->item, item);
  EXPECT_EQ(dump_compact(*back->item.data), R"({"project":1,"target":7})");

  // This text edit lacks newText as well as the range's start. The expected error names the range,
  // so the range has to be read before newText.
  auto bad = decode_completion_item("completionItem/resolve", Json::parse(R"({"label":"a","textEdit":{"range":{}}})"));
  ASSERT_FALSE(bad.has_value());
  // The path shows that errors deep inside a completion item are reported from the item's own
  // root, with no extra segment in front.
  EXPECT_EQ(bad.error().describe(), "completionItem/resolve: /textEdit/range/start: required member is missing");
}

}  // namespace
}  // namespace kez::lsp
