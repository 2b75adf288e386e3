/*
 * Plain value structs, and for each a RecordTraits specialisation listing its JSON keys beside the
 * members they fill. The shared record reader and writer work from these tables: an object is
 * matched by key, an array by position, and output follows table order. Keys and their order are
 * therefore the wire format: renaming a member changes nothing outside, while reordering a table
 * changes both array input and written text. Optional and Patch members may be missing from an
 * object; other members must be present unless their entry carries a default.
 */
#pragma once
// The inventory besides hosts: host groups, tags and their links, saved credentials, notes,
// snippets and their groups, and the inputs that create or change them.

#include "models/enums.hpp"
#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::models {

// A host group (snake_case keys).
struct Group {
  std::string path;
  // Empty when the key is absent or null, and written back as an explicit null.
  std::optional<std::string> parent_path;
  friend bool operator==(const Group&, const Group&) = default;
};

struct Tag {
  std::string name;
  // Free text with no palette or format check in this record; "zinc" and "#12ab34" are equally
  // acceptable.
  std::string color;
  friend bool operator==(const Tag&, const Tag&) = default;
};

// One tag attached to one host group (snake_case keys).
struct GroupTag {
  // The link holds the group's path and the tag's name, not ids, so it stops matching if either
  // side is renamed without it.
  std::string group_path;
  std::string tag_name;
  friend bool operator==(const GroupTag&, const GroupTag&) = default;
};

// A saved login as the page receives it; secrets in plain text, times in ms since the epoch.
struct Credential {
  std::string id;
  std::string name;
  std::optional<std::string> username;
  CredentialType credential_type = CredentialType::Key;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  std::optional<std::string> certificate;
  std::optional<std::string> password;
  std::optional<std::string> description;
  bool sync_enabled = false;
  // Needs 64 bits: a present-day value such as 1700000000000 is far above the 32-bit limit of
  // 2147483647.
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const Credential&, const Credential&) = default;
};

// The `input` of `create_credential`.
struct CreateCredentialInput {
  // Stays empty when the caller names no id, so the receiver can tell a chosen id from none.
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> username;
  // This default serves records built in C++ only; the table gives no default, so JSON without
  // credentialType is refused.
  CredentialType credential_type = CredentialType::Key;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  std::optional<std::string> certificate;
  std::optional<std::string> password;
  std::optional<std::string> description;
  bool sync_enabled = false;
  friend bool operator==(const CreateCredentialInput&, const CreateCredentialInput&) = default;
};

// The `updates` of `update_credential`: std::optional fields are kept when absent or null,
// Patch fields are kept when absent and cleared by null.
struct UpdateCredentialInput {
  // Has no cleared state: null and absent both arrive as nullopt, so an update cannot remove the
  // name.
  std::optional<std::string> name;
  // Three states: {} leaves it absent, {"username":null} clears it, and {"username":""} sets it to
  // the empty string. Swapping Patch for std::optional would merge the first two.
  Patch<std::string> username;
  std::optional<CredentialType> credential_type;
  Patch<std::string> private_key;
  Patch<std::string> passphrase;
  Patch<std::string> certificate;
  Patch<std::string> password;
  Patch<std::string> description;
  // Null here means "keep", whereas a null syncEnabled in CreateCredentialInput is an error.
  std::optional<bool> sync_enabled;
  friend bool operator==(const UpdateCredentialInput&, const UpdateCredentialInput&) = default;
};

// Notes, snippets and their groups are sent whole; the page makes ids, times and versions.
struct Note {
  // Tests build these records with positional braces, so the declaration order of members matters
  // as well as the table order.
  std::string id;
  std::string title;
  std::string content;
  std::string plain_text;
  std::string group_id;
  std::int32_t type = 0;
  std::vector<std::string> tags;
  std::int32_t sync_status = 0;
  // Read as a strict 32-bit integer: 2147483648 is refused as out of range and 1.5 as the wrong
  // type.
  std::int32_t version = 0;
  // Text, unlike the integer times of Credential, and not checked as a date: "a" reads without
  // error.
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Note&, const Note&) = default;
};

struct NoteGroup {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  std::int32_t sync_status = 0;
  std::int32_t version = 0;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const NoteGroup&, const NoteGroup&) = default;
};

struct Snippet {
  std::string id;
  std::string name;
  std::string content;
  std::string description;
  std::string group_id;
  std::vector<std::string> tags;
  // Elements may be of mixed JSON kinds, such as an object, a number and a string in one list.
  std::vector<json::value> params;  // kept as given
  std::int32_t sync_status = 0;
  std::int32_t version = 0;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Snippet&, const Snippet&) = default;
};

struct SnippetGroup {
  std::string id;
  std::string name;
  std::int32_t sync_status = 0;
  std::int32_t version = 0;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const SnippetGroup&, const SnippetGroup&) = default;
};

// The `input` of `create_tag`.
struct CreateTagInput {
  std::string name;
  std::string color;
  friend bool operator==(const CreateTagInput&, const CreateTagInput&) = default;
};

// The `input` of `create_group` (snake_case keys).
struct CreateGroupInput {
  std::string path;
  std::optional<std::string> parent_path;
  friend bool operator==(const CreateGroupInput&, const CreateGroupInput&) = default;
};

// ---- tables --------------------------------------------------------------------------------

template <>
struct RecordTraits<Group> {
  // Appears in error texts, for example "expected struct Note with 11 elements", so changing it
  // changes messages that callers may see.
  static constexpr std::string_view name = "Group";
  static const auto& fields() {
    using R = Group;
    // A function-local static is built once, on first use and thread-safely, so the reference
    // returned stays valid for the life of the program.
    static const auto table = std::tuple{field("path", &R::path), field("parent_path", &R::parent_path)};
    return table;
  }
};

template <>
struct RecordTraits<Tag> {
  static constexpr std::string_view name = "Tag";
  static const auto& fields() {
    using R = Tag;
    static const auto table = std::tuple{field("name", &R::name), field("color", &R::color)};
    return table;
  }
};

template <>
struct RecordTraits<GroupTag> {
  static constexpr std::string_view name = "GroupTag";
  static const auto& fields() {
    using R = GroupTag;
    static const auto table = std::tuple{field("group_path", &R::group_path), field("tag_name", &R::tag_name)};
    return table;
  }
};

template <>
struct RecordTraits<Credential> {
  static constexpr std::string_view name = "Credential";
  static const auto& fields() {
    using R = Credential;
    // Keys are camelCase here while members are snake_case; the strings, not the member names,
    // decide what is read and written.
    static const auto table = std::tuple{
        field("id", &R::id),
        field("name", &R::name),
        field("username", &R::username),
        field("credentialType", &R::credential_type),
        field("privateKey", &R::private_key),
        field("passphrase", &R::passphrase),
        field("certificate", &R::certificate),
        field("password", &R::password),
        field("description", &R::description),
        field("syncEnabled", &R::sync_enabled),
        field("createdAt", &R::created_at),
        field("updatedAt", &R::updated_at),
    };
    return table;
  }
};

template <>
struct RecordTraits<CreateCredentialInput> {
  static constexpr std::string_view name = "CreateCredentialInput";
  static const auto& fields() {
    using R = CreateCredentialInput;
    // syncEnabled alone has a default, and it sits last so that an array may stop before it: nine
    // elements read with false, eight are refused. A new required field placed after it would
    // break that short form.
    static const auto table = std::tuple{
        field("id", &R::id),
        field("name", &R::name),
        field("username", &R::username),
        field("credentialType", &R::credential_type),
        field("privateKey", &R::private_key),
        field("passphrase", &R::passphrase),
        field("certificate", &R::certificate),
        field("password", &R::password),
        field("description", &R::description),
        field("syncEnabled", &R::sync_enabled).def(false),
    };
    return table;
  }
};

template <>
struct RecordTraits<UpdateCredentialInput> {
  static constexpr std::string_view name = "UpdateCredentialInput";
  static const auto& fields() {
    using R = UpdateCredentialInput;
    // array_def({}) lets an array end early, and the empty value it supplies means "absent", not
    // "cleared". So ["n","u","KEY"] sets three fields and leaves six untouched, and [] equals {}.
    // A null given in position two still clears username.
    static const auto table = std::tuple{
        field("name", &R::name).array_def({}),
        field("username", &R::username).array_def({}),
        field("credentialType", &R::credential_type).array_def({}),
        field("privateKey", &R::private_key).array_def({}),
        field("passphrase", &R::passphrase).array_def({}),
        field("certificate", &R::certificate).array_def({}),
        field("password", &R::password).array_def({}),
        field("description", &R::description).array_def({}),
        field("syncEnabled", &R::sync_enabled).array_def({}),
    };
    return table;
  }
};

template <>
struct RecordTraits<Note> {
  static constexpr std::string_view name = "Note";
  static const auto& fields() {
    using R = Note;
    // Eleven entries without defaults: an object must have all eleven keys, and an array exactly
    // eleven elements in this order.
    static const auto table = std::tuple{
        field("id", &R::id),
        field("title", &R::title),
        field("content", &R::content),
        field("plainText", &R::plain_text),
        field("groupId", &R::group_id),
        field("type", &R::type),
        field("tags", &R::tags),
        field("syncStatus", &R::sync_status),
        field("version", &R::version),
        field("createdAt", &R::created_at),
        field("updatedAt", &R::updated_at),
    };
    return table;
  }
};

template <>
struct RecordTraits<NoteGroup> {
  static constexpr std::string_view name = "NoteGroup";
  static const auto& fields() {
    using R = NoteGroup;
    // parentId may be missing from an object because its member is optional, but an array must
    // hold its place with null: ["g","n",null,0,1,"a","b"].
    static const auto table = std::tuple{
        field("id", &R::id),
        field("name", &R::name),
        field("parentId", &R::parent_id),
        field("syncStatus", &R::sync_status),
        field("version", &R::version),
        field("createdAt", &R::created_at),
        field("updatedAt", &R::updated_at),
    };
    return table;
  }
};

template <>
struct RecordTraits<Snippet> {
  static constexpr std::string_view name = "Snippet";
  static const auto& fields() {
    using R = Snippet;
    // params is required even when empty: a missing key and a null are both errors, so a snippet
    // without parameters sends [].
    static const auto table = std::tuple{
        field("id", &R::id),
        field("name", &R::name),
        field("content", &R::content),
        field("description", &R::description),
        field("groupId", &R::group_id),
        field("tags", &R::tags),
        field("params", &R::params),
        field("syncStatus", &R::sync_status),
        field("version", &R::version),
        field("createdAt", &R::created_at),
        field("updatedAt", &R::updated_at),
    };
    return table;
  }
};

template <>
struct RecordTraits<SnippetGroup> {
  static constexpr std::string_view name = "SnippetGroup";
  static const auto& fields() {
    using R = SnippetGroup;
    // Has no parent entry, so a parentId sent for a snippet group is ignored like other unknown
    // keys.
    static const auto table = std::tuple{
        field("id", &R::id),
        field("name", &R::name),
        field("syncStatus", &R::sync_status),
        field("version", &R::version),
        field("createdAt", &R::created_at),
        field("updatedAt", &R::updated_at),
    };
    return table;
  }
};

template <>
struct RecordTraits<CreateTagInput> {
  static constexpr std::string_view name = "CreateTagInput";
  static const auto& fields() {
    using R = CreateTagInput;
    // Neither entry has a default, so ["t"] is refused for its length and {"name":"t"} for its
    // missing color.
    static const auto table = std::tuple{field("name", &R::name), field("color", &R::color)};
    return table;
  }
};

template <>
struct RecordTraits<CreateGroupInput> {
  static constexpr std::string_view name = "CreateGroupInput";
  static const auto& fields() {
    using R = CreateGroupInput;
    // The parent key is snake_case. A camelCase parentPath counts as an unknown key and is skipped
    // without an error, which leaves the group with no parent.
    static const auto table = std::tuple{field("path", &R::path), field("parent_path", &R::parent_path)};
    return table;
  }
};

}  // namespace marvolt::models
