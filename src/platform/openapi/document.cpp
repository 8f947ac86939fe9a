/*
 * Builds an OpenAPI document in memory and writes it as JSON. Route declarations add operations,
 * which chained setters then fill in; component schemas and tags are collected beside them, and
 * fragments are merged into a whole. Writing walks this model from the document down through
 * operations to schemas and leaves it unchanged, so it can be repeated. The maps make paths,
 * statuses and component names come out sorted, whatever the order of declaration.
 */
#include "platform/openapi/document.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace velunda::openapi {

Operation& Operation::tag(std::string name) {
  tag_ = std::move(name);
  return *this;
}

Operation& Operation::summary(std::string text) {
  summary_ = std::move(text);
  return *this;
}

Operation& Operation::description(std::string text) {
  description_ = std::move(text);
  return *this;
}

Operation& Operation::security(std::string scheme) {
  security_ = std::move(scheme);
  return *this;
}

Operation& Operation::parameter(Parameter parameter) {
  parameters_.push_back(std::move(parameter));
  return *this;
}

Operation& Operation::query(const Schema& record) {
  // Each property is copied, so the moves below leave the caller's record intact.
  for (auto [name, schema, required] : record.properties) {
    // The text moves from the schema to the parameter, or it would be written in both places.
    auto text = std::exchange(schema.description, {});
    parameter({std::move(name), "query", std::move(text), required, std::move(schema)});
  }
  return *this;
}

Operation& Operation::body(Content content) {
  body_ = std::move(content);
  return *this;
}

Operation& Operation::answers(int status, std::string text) {
  answers_[status] = {std::move(text)};
  return *this;
}

Operation& Operation::answers(int status, std::string text, Schema schema, std::string media_type) {
  answers_[status] = {std::move(text), Content{std::move(schema), std::move(media_type)}};
  return *this;
}

Operation& Document::add(Method method, std::string path, std::string id) {
  // In a fragment that lists no tag, each operation names its own.
  auto usual_tag = tags_.empty() ? std::string() : tags_.front().name;
  // A path and method declared twice give back the first operation, and the second id is dropped.
  // Map nodes stay put, so the reference survives later additions.
  return paths_[std::move(path)].try_emplace(method, std::move(id), std::move(usual_tag)).first->second;
}

// The result refers to the stored schema, so corrections chained onto it change the document.
// Registering a name again replaces its schema.
Schema& Document::schema(std::string_view name, Schema schema, std::string description) {
  if (!description.empty()) schema.description = std::move(description);
  return schemas_[std::string(name)] = std::move(schema);
}

void Document::tag(Tag tag) {
  if (std::ranges::find(tags_, tag.name, &Tag::name) == tags_.end()) tags_.push_back(std::move(tag));
}

void Document::merge(Document fragment) {
  // A path is replaced with all its methods: if the document has GET on a path and the fragment
  // only POST, only POST remains.
  for (auto& [path, item] : fragment.paths_) paths_.insert_or_assign(path, std::move(item));
  for (auto& [name, schema] : fragment.schemas_) schemas_.insert_or_assign(name, std::move(schema));
  // Unlike paths and schemas, a tag that is already listed keeps its own description.
  for (auto& listed : fragment.tags_) tag(std::move(listed));
}

// Turns the model into JSON, with access to its private members as a friend. The JSON type keeps
// insertion order, so the order of the statements below is the order of the keys in the output.
struct DocumentWriter {
  using Json = nlohmann::ordered_json;

  static void put(Json& object, const char* name, const std::string& text) {
    if (!text.empty()) object[name] = text;
  }

  // Apart from the name and `nullable`, nothing set on a referring schema is written, its
  // description included.
  static Json write_reference(const Schema& schema) {
    Json reference = {{"$ref", "#/components/schemas/" + schema.reference}};
    if (!schema.nullable) return reference;
    // Members beside a "$ref" are ignored.
    return {{"allOf", Json::array({reference})}, {"nullable", true}};
  }

  // Takes a copy because it sorts it.
  static void write_properties(Json& object, std::vector<Property> properties) {
    for (const auto& property : properties)
      if (property.required) object["required"].push_back(property.name);
    // Sorting waits until the required names are written, so that those keep their declared order
    // while the properties go by name.
    std::ranges::sort(properties, {}, &Property::name);
    for (const auto& property : properties) object["properties"][property.name] = write(property.schema);
  }

  static Json write(const Schema& schema) {
    if (!schema.reference.empty()) return write_reference(schema);
    auto object = Json::object();
    put(object, "type", schema.type);
    put(object, "format", schema.format);
    // Runs at most once; the list stands in for an optional, which could not hold the still
    // incomplete Schema.
    for (const auto& element : schema.element)
      object[schema.type == "array" ? "items" : "additionalProperties"] = write(element);
    put(object, "description", schema.description);
    if (!schema.words.empty()) object["enum"] = schema.words;
    write_properties(object, schema.properties);
    if (schema.nullable) object["nullable"] = true;
    if (schema.non_negative) object["minimum"] = 0;
    return object;
  }

  static Json write(const Content& content) { return {{content.media_type, {{"schema", write(content.schema)}}}}; }

  static Json write(const Parameter& parameter) {
    Json object = {{"name", parameter.name}, {"in", parameter.in}};
    put(object, "description", parameter.description);
    object["required"] = parameter.required;
    object["schema"] = write(parameter.schema);
    return object;
  }

  static Json write(const Operation& operation) {
    Json object = {{"tags", Json::array({operation.tag_})}};
    put(object, "summary", operation.summary_);
    put(object, "description", operation.description_);
    object["operationId"] = operation.id_;
    for (const auto& parameter : operation.parameters_) object["parameters"].push_back(write(parameter));
    if (operation.body_) {
      // The ordered object keeps its members in a vector, so this reference holds only until
      // another key is added to `object`.
      auto& body = object["requestBody"];
      put(body, "description", operation.body_->description);
      body["content"] = write(*operation.body_);
      body["required"] = true;
    }
    for (const auto& [status, answer] : operation.answers_) {
      auto& response = object["responses"][std::to_string(status)];
      response["description"] = answer.description;
      if (answer.content) response["content"] = write(*answer.content);
    }
    // Indexing a null value makes it an array and then an object, so a scheme "session" gives
    // [{"session": []}], the empty list being its scopes.
    if (!operation.security_.empty()) object["security"][0][operation.security_] = Json::array();
    return object;
  }

  static Json write(const Document& document, const Info& info) {
    Json object = {{"openapi", "3.0.3"}};
    object["info"] = {
        {"title", info.title}, {"description", ""}, {"license", {{"name", ""}}}, {"version", info.version}};
    for (const auto& [path, item] : document.paths_)
      for (const auto& [method, operation] : item)
        object["paths"][path][std::string(to_word(method))] = write(operation);
    for (const auto& [name, schema] : document.schemas_) object["components"]["schemas"][name] = write(schema);
    for (const auto& tag : document.tags_)
      object["tags"].push_back({{"name", tag.name}, {"description", tag.description}});
    return object;
  }
};

std::string Document::to_json(const Info& info) const { return DocumentWriter::write(*this, info).dump(); }

std::string Document::to_pretty_json(const Info& info) const { return DocumentWriter::write(*this, info).dump(2); }

}  // namespace velunda::openapi
