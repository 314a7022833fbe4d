// Operation: one call of a resource, with its input, output and problem types,
// its annotations and whether it answers with a stream. Built with its
// package, then only read.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "tamberly-runtime/client/annotation.h"
#include "tamberly-runtime/client/struct_definition.h"

namespace tamberly::client {

class Resource;

class Operation : public AnnotationContainer {
 public:
  Operation(const client::Resource* res, std::string name) : res_(res), name_(std::move(name)) {}
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // The name as declared, case kept (e.g. "List").
  const std::string& Name() const { return name_; }
  const client::Resource* Resource() const { return res_; }

  void SetInput(StructDefinition definition) { input_ = std::move(definition); }
  const StructDefinition& Input() const { return input_; }
  void SetOutput(StructDefinition definition) { output_ = std::move(definition); }
  const StructDefinition& Output() const { return output_; }

  void SetStreamed() { streamed_ = true; }
  bool IsStreamed() const { return streamed_; }

  // Stores a problem type under its struct path's ID.
  void RegisterProblemType(const StructDefinition& definition) {
    problems_[definition.Path().ID()] = definition;
  }
  bool IsProblemType(std::string_view id) const { return problems_.find(id) != problems_.end(); }

 private:
  const client::Resource* res_;
  std::string name_;
  std::map<StructPathID, StructDefinition, std::less<>> problems_;
  StructDefinition input_;
  StructDefinition output_;
  bool streamed_ = false;
};

}  // namespace tamberly::client
