/*
 * Defines one plain struct for each command's input and, beside it, a macro list that marks every
 * field as required or optional for decoding. The marks mirror the types: OPTIONAL goes with
 * std::optional and REQUIRED with a plain member, and both places have to change together. Every
 * command names its project by projectPath, while the nested metadata input leaves that to the
 * save request around it. The structs check nothing themselves, so rules on content, such as blank
 * text or allowed kinds, belong to the code that receives them.
 */
#pragma once
// Request records of the research desk commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::research {

// Bibliographic metadata of one item, as the page sends it with a save.
struct ResearchSourceMetadataInput {
    std::optional<std::string> citationKey;
    // An optional list keeps "not sent" apart from "sent as empty", a difference
    // ResearchSourceMetadata no longer shows once the row is read back.
    std::optional<std::vector<std::string>> authors;
    std::optional<std::vector<std::string>> editors;
    std::optional<std::string> title;
    std::optional<std::string> containerTitle;
    std::optional<std::string> publisher;
    std::optional<std::string> issuedDate;
    std::optional<std::string> accessedDate;
    std::optional<std::string> url;
    std::optional<std::string> doi;
    std::optional<std::string> isbn;
    std::optional<std::string> pageRange;
    std::optional<std::string> volume;
    std::optional<std::string> issue;
    std::optional<std::string> sourceFormat;
    std::optional<std::string> rawImportJson;
};
// Every field is optional, so an empty object is a complete input.
FOLIONEST_REQUEST(ResearchSourceMetadataInput, OPTIONAL(citationKey), OPTIONAL(authors), OPTIONAL(editors),
                  OPTIONAL(title), OPTIONAL(containerTitle), OPTIONAL(publisher), OPTIONAL(issuedDate),
                  OPTIONAL(accessedDate), OPTIONAL(url), OPTIONAL(doi), OPTIONAL(isbn), OPTIONAL(pageRange),
                  OPTIONAL(volume), OPTIONAL(issue), OPTIONAL(sourceFormat), OPTIONAL(rawImportJson))

struct AddResearchLinkRequest {
    std::string projectPath;
    std::string researchItemId;
    std::string targetType;
    std::string targetId;
    std::optional<std::string> targetPath;
    std::optional<std::string> targetLabel;
    // The ResearchLink record holds this as a plain string, so the code that adds the link has to
    // settle on a value when none is sent.
    std::optional<std::string> relationshipType;
};
FOLIONEST_REQUEST(AddResearchLinkRequest, REQUIRED(projectPath), REQUIRED(researchItemId),
                  REQUIRED(targetType), REQUIRED(targetId), OPTIONAL(targetPath), OPTIONAL(targetLabel),
                  OPTIONAL(relationshipType))

struct AddResearchNoteRequest {
    std::string projectPath;
    std::string researchItemId;
    // Optional here but a plain string in ResearchNote, so a missing type needs a value before the
    // note can be returned.
    std::optional<std::string> noteType;
    std::string body;
};
FOLIONEST_REQUEST(AddResearchNoteRequest, REQUIRED(projectPath), REQUIRED(researchItemId), OPTIONAL(noteType),
                  REQUIRED(body))

struct ArchiveResearchItemRequest {
    std::string projectPath;
    std::string id;
};
FOLIONEST_REQUEST(ArchiveResearchItemRequest, REQUIRED(projectPath), REQUIRED(id))

struct DeleteResearchLinkRequest {
    std::string projectPath;
    // Identifies the link itself, not its research item; the request carries no item id to check
    // it against.
    std::string id;
};
FOLIONEST_REQUEST(DeleteResearchLinkRequest, REQUIRED(projectPath), REQUIRED(id))

struct DeleteResearchNoteRequest {
    std::string projectPath;
    // The note's own id, again without the item it belongs to.
    std::string id;
};
FOLIONEST_REQUEST(DeleteResearchNoteRequest, REQUIRED(projectPath), REQUIRED(id))

struct GetResearchItemRequest {
    std::string projectPath;
    std::string id;
};
FOLIONEST_REQUEST(GetResearchItemRequest, REQUIRED(projectPath), REQUIRED(id))

struct ImportResearchAttachmentRequest {
    std::string projectPath;
    std::string researchItemId;
    // The file to import. The resulting ResearchAttachment has its own filePath and an optional
    // originalFilename.
    std::string sourcePath;
};
FOLIONEST_REQUEST(ImportResearchAttachmentRequest, REQUIRED(projectPath), REQUIRED(researchItemId),
                  REQUIRED(sourcePath))

struct ImportResearchSourcesRequest {
    std::string projectPath;
    std::string sourcePath;
    // One scope is given for the whole request, not per source.
    std::string scopeType;
    std::optional<std::string> scopeId;
};
FOLIONEST_REQUEST(ImportResearchSourcesRequest, REQUIRED(projectPath), REQUIRED(sourcePath),
                  REQUIRED(scopeType), OPTIONAL(scopeId))

struct ListResearchItemsRequest {
    std::string projectPath;
    // From here on each field may be left out, so projectPath alone is a valid request. Unlike the
    // save and import requests, this one has a scope type but no scope id.
    std::optional<std::string> scopeType;
    std::optional<std::string> kind;
    std::optional<std::string> status;
    std::optional<std::string> tag;
    std::optional<std::string> query;
    // The three linkedTarget fields are independent when decoded, so a type can arrive without an
    // id or path, and the reverse.
    std::optional<std::string> linkedTargetType;
    std::optional<std::string> linkedTargetId;
    std::optional<std::string> linkedTargetPath;
    // Signed, so the type itself also admits zero and negative numbers.
    std::optional<std::int64_t> limit;
};
FOLIONEST_REQUEST(ListResearchItemsRequest, REQUIRED(projectPath), OPTIONAL(scopeType), OPTIONAL(kind),
                  OPTIONAL(status), OPTIONAL(tag), OPTIONAL(query), OPTIONAL(linkedTargetType),
                  OPTIONAL(linkedTargetId), OPTIONAL(linkedTargetPath), OPTIONAL(limit))

struct ResolveResearchCitationRequest {
    std::string projectPath;
    // Required, but an unmatched key need not be an error: the command's result can be an empty
    // optional.
    std::string citationKey;
};
FOLIONEST_REQUEST(ResolveResearchCitationRequest, REQUIRED(projectPath), REQUIRED(citationKey))

struct SaveResearchItemRequest {
    std::string projectPath;
    // Optional here, though get, archive and delete require their id, so a save can be sent for an
    // item that has none yet.
    std::optional<std::string> id;
    std::string scopeType;
    std::optional<std::string> scopeId;
    std::string title;
    std::string kind;
    std::optional<std::string> collectionId;
    std::optional<std::string> sourceType;
    std::optional<std::string> summary;
    std::optional<std::string> body;
    // Can be absent or an empty list, and the two remain distinct in the request;
    // ResearchItemSummary has only a plain list.
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> status;
    // Held by value, so ResearchSourceMetadataInput has to be fully defined above this struct.
    // When it is absent, the save carries no metadata at all, which differs from an object with no
    // fields set.
    std::optional<ResearchSourceMetadataInput> sourceMetadata;
};
FOLIONEST_REQUEST(SaveResearchItemRequest, REQUIRED(projectPath), OPTIONAL(id), REQUIRED(scopeType),
                  OPTIONAL(scopeId), REQUIRED(title), REQUIRED(kind), OPTIONAL(collectionId),
                  OPTIONAL(sourceType), OPTIONAL(summary), OPTIONAL(body), OPTIONAL(tags), OPTIONAL(status),
                  OPTIONAL(sourceMetadata))

}  // namespace folionest::research
