#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/openapi/schema.hpp"

namespace velunda::openapi {

// In the order in which a path lists its operations.
enum class Method { Get, Post, Put, Delete, Patch };
VELUNDA_ENUM(Method, {Get, "get"}, {Post, "post"}, {Put, "put"}, {Delete, "delete"}, {Patch, "patch"});

// A body's schema; JSON unless it says otherwise.
struct Content {
  Schema schema;
  std::string media_type = "application/json";
  std::string description;
};

struct Parameter {
  std::string name;
  std::string in;
  std::string description;
  bool required = true;
  Schema schema;
};

struct Answer {
  std::string description;
  std::optional<Content> content;
};

// Declared by chaining: doc.put("/api/tags/{id}", "update_tag").path("id", "Tag ID").body<Update>().answers<Tag>(...).
class Operation {
 public:
  Operation(std::string id, std::string tag) : id_(std::move(id)), tag_(std::move(tag)) {}

  Operation& tag(std::string name);  // in place of the document's
  Operation& summary(std::string text);
  Operation& description(std::string text);
  Operation& security(std::string scheme);  // required without scopes; no scheme is declared

  Operation& parameter(Parameter parameter);
  template <class T = std::string>
  Operation& path(std::string name, std::string text = {}) {
    return parameter({std::move(name), "path", std::move(text), true, type_of<T>()});
  }
  template <class T = std::string>
  Operation& query(std::string name, std::string text = {}) {
    return parameter({std::move(name), "query", std::move(text), !record::is_optional<T>, type_of<T>()});
  }
  // One query parameter for each property of a record's schema.
  Operation& query(const Schema& record);

  Operation& body(Content content);
  template <class T>
  Operation& body() {
    return body({type_of<T>()});
  }

  Operation& answers(int status, std::string text);
  Operation& answers(int status, std::string text, Schema schema, std::string media_type = "application/json");
  template <class T>
  Operation& answers(int status, std::string text) {
    return answers(status, std::move(text), type_of<T>());
  }

 private:
  friend struct DocumentWriter;

  std::string id_;
  std::string tag_;
  std::string summary_;
  std::string description_;
  std::string security_;
  std::vector<Parameter> parameters_;
  std::optional<Content> body_;
  std::map<int, Answer> answers_;
};

struct Tag {
  std::string name;
  std::string description;
};

struct Info {
  std::string title;
  std::string version;
};

// An OpenAPI 3.0.3 document, or one route module's fragment of it.
class Document {
 public:
  Document() = default;
  // `tag` is listed, and given to the operations declared here.
  explicit Document(Tag tag) : tags_{std::move(tag)} {}

  Operation& get(std::string path, std::string id) { return add(Method::Get, std::move(path), std::move(id)); }
  Operation& post(std::string path, std::string id) { return add(Method::Post, std::move(path), std::move(id)); }
  Operation& put(std::string path, std::string id) { return add(Method::Put, std::move(path), std::move(id)); }
  Operation& patch(std::string path, std::string id) { return add(Method::Patch, std::move(path), std::move(id)); }
  Operation& del(std::string path, std::string id) { return add(Method::Delete, std::move(path), std::move(id)); }

  // Registers a component schema.
  Schema& schema(std::string_view name, Schema schema, std::string description = {});
  template <class T>
  Schema& schema(std::string description = {}) {
    return schema(type_of<T>().reference, schema_of<T>(), std::move(description));
  }
  template <class... T>
  void schemas() {
    (schema<T>(), ...);
  }

  // Lists a further tag, unless one of that name is listed.
  void tag(Tag tag);

  // The fragment's paths and schemas replace those of the same name.
  void merge(Document fragment);

  std::string to_json(const Info& info) const;
  std::string to_pretty_json(const Info& info) const;

 private:
  friend struct DocumentWriter;

  Operation& add(Method method, std::string path, std::string id);

  std::map<std::string, std::map<Method, Operation>> paths_;
  std::map<std::string, Schema> schemas_;
  std::vector<Tag> tags_;
};

}  // namespace velunda::openapi
