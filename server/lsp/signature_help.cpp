/*
 * Answers a signature help request: the position is mapped into the project, the ide layer looks
 * for the call there, and its result is turned into protocol JSON. Either lookup may come back
 * empty, and the reply is then null.
 */
#include "server/lsp/signature_help.hpp"

#include "server/lsp/server.hpp"

namespace kez::lsp {

SignatureHelp to_signature_help(const ide::SignatureHelpResult& result) {
  SignatureInformation signature;
  signature.label = result.label;
  std::vector<ParameterInformation> parameters;
  parameters.reserve(result.parameters.size());
  for (const std::string& parameter : result.parameters) parameters.push_back(ParameterInformation{parameter, {}});
  signature.parameters = std::move(parameters);
  signature.active_parameter = result.active_parameter;
  // The active parameter is given twice, on the signature and on the whole answer; 0 is the index
  // of the only signature.
  return SignatureHelp{{std::move(signature)}, 0, result.active_parameter};
}

void answer_signature_help(Server& server, const RequestId& id, const TextDocumentPositionParams& params) {
  const auto position = server.project_position(params.uri, params.position);
  if (!position) {
    server.send_result(id, nullptr);
    return;
  }
  const auto help = ide::signature_help(server.snapshot(), *position);
  if (!help) {
    server.send_result(id, nullptr);
    return;
  }
  server.send_result(id, to_json(to_signature_help(*help)));
}

}  // namespace kez::lsp
