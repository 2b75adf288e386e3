/*
 * Plain value records for container, image and file listings, each tied to JSON by a field table
 * at the end. Members are snake_case and keys camelCase, and the table is where the two spellings
 * meet, so renaming a member leaves the JSON alone. The records carry no behaviour beyond
 * memberwise equality.
 */
#pragma once
// Records of the Docker screens and of the large-file scan.

#include "models/enums.hpp"
#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace marvolt::models {

// One container of the docker client's JSON listing; a value it lacks is the empty text.
struct DockerContainer {
  std::string id;
  std::string name;
  std::string image;
  std::string image_id;
  std::string command;
  std::string created_at;
  std::string running_for;
  std::string ports;
  std::string status;
  std::string state;
  std::string size;
  std::string labels;
  // Compares every member, so a change of `running_for` or `status` alone makes two listings of
  // the same container unequal.
  friend bool operator==(const DockerContainer&, const DockerContainer&) = default;
};

// Everything here is text, `size` and the times included. Ordering by them needs parsing first: as
// text, "10MB" sorts before "9MB".
struct DockerImage {
  std::string id;
  std::string repository;
  std::string tag;
  std::string digest;
  std::string created_since;
  std::string created_at;
  std::string size;
  friend bool operator==(const DockerImage&, const DockerImage&) = default;
};

// `code` is Available exactly when `available` is true.
struct DockerAvailability {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> error;
  // The initial Unknown fits the initial `available` of false. Nothing links the two members, so
  // code that sets `available` has to set `code` with it.
  DockerErrorKind code = DockerErrorKind::Unknown;
  friend bool operator==(const DockerAvailability&, const DockerAvailability&) = default;
};

// The numbers are optional so that a value that is not known stays apart from 0: an empty file has
// `size` 0, not an unset one.
struct ContainerFileEntry {
  std::string name;
  std::string path;
  std::string kind;  // "folder", "file" or "other"
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> mtime;
  std::optional<std::uint32_t> permissions;
  friend bool operator==(const ContainerFileEntry&, const ContainerFileEntry&) = default;
};

struct LargeFileEntry {
  std::string path;
  std::string size;  // as the disk-usage listing prints it, e.g. "1.5G"
  // The number to sort and add up by; as text "900M" would come after "1.5G".
  std::uint64_t size_bytes = 0;
  friend bool operator==(const LargeFileEntry&, const LargeFileEntry&) = default;
};

// A member added to a struct but not to its table still counts in the comparison, yet does not
// reach the JSON.
MARVOLT_RECORD_FIELDS(DockerContainer, field("id", &R::id), field("name", &R::name), field("image", &R::image),
                      field("imageId", &R::image_id), field("command", &R::command),
                      field("createdAt", &R::created_at), field("runningFor", &R::running_for),
                      field("ports", &R::ports), field("status", &R::status), field("state", &R::state),
                      field("size", &R::size), field("labels", &R::labels))
MARVOLT_RECORD_FIELDS(DockerImage, field("id", &R::id), field("repository", &R::repository), field("tag", &R::tag),
                      field("digest", &R::digest), field("createdSince", &R::created_since),
                      field("createdAt", &R::created_at), field("size", &R::size))
MARVOLT_RECORD_FIELDS(DockerAvailability, field("available", &R::available), field("version", &R::version),
                      field("error", &R::error), field("code", &R::code))
MARVOLT_RECORD_FIELDS(ContainerFileEntry, field("name", &R::name), field("path", &R::path), field("kind", &R::kind),
                      field("size", &R::size), field("mtime", &R::mtime), field("permissions", &R::permissions))
MARVOLT_RECORD_FIELDS(LargeFileEntry, field("path", &R::path), field("size", &R::size),
                      field("sizeBytes", &R::size_bytes))

}  // namespace marvolt::models
