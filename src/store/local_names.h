#pragma once
// Local names of the mirror. Each remote path component gets one local name
// for the whole run, kept in the LocalNameTable: the same component gets the
// same name wherever it occurs, two different components never share one
// (components that differ in case are different, as their URLs are), a
// later claimant of a taken name gets a numbered form ("page.1.html"; in 8.3
// mode "longfiAA.htm", where a name is taken by one that differs from it in
// case only, as the FAT file system folds case). Fourteen characters that
// local file systems reject (space ! " % & ' * : ; = ? @ | ~) become "_".
// A name that a content type extends is a claimant like any other.
//
// Safety: no local name leads outside the mirror. A component "." or ".." is
// named as the text "__" or "___" would be (numbered in turn if that is
// taken), so mapComponent never yields "." or "..", and no component of
// mapPath's result is "." or "..", whatever the input. An empty component
// (from "//", a trailing "/" or an empty server) cannot climb anywhere: it
// stays empty and claims no name.
//
// Texts are cut at a NUL. A path longer than its 255-character field is cut
// at a "/" and ends in one local name claimed for the whole path (what the
// cut leaves of the next component, the extension of the last one kept,
// numbered when taken): a cut path still names a file below where it began,
// the same path always gets the same name, and two paths never share one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "url/url_record.h"

using LocalName = Text<256>;

// Room that a cut path keeps for the unique name after its last "/": enough
// for an 8.3 name or a numbered one. Validation leaves at least this much
// below localpath.
inline constexpr std::size_t kCutNameRoom = 12;

// The length of the local name that the path would get if none of its
// components had been met yet; nothing is claimed.
std::size_t firstLocalNameLength(std::string_view path);

// The local name of one remote component; n is the collision number, 0 from
// every outside caller.
LocalName mapComponent(std::string_view name, int n = 0);

// The local form of a "/"-separated path. Turns every backslash of path into
// "/" in place; the string_view form works on a copy and leaves its input be.
LocalName mapPath(std::string& path);
template <std::size_t N>
LocalName mapPath(Text<N>& path)
{
    std::string work = path.str();
    LocalName result = mapPath(work);
    path = work;
    return result;
}
LocalName mapPath(std::string_view path);
// As mapPath; *wasCut tells whether the mapped path had to be cut to the
// field (then its end is a name claimed for the whole path).
LocalName mapPath(std::string& path, bool* wasCut);
LocalName mapPath(std::string_view path, bool* wasCut);
// As mapPath and mirrorFile, into out (replacing what it held, the same text
// the LocalName would hold): for callers that form names for every link
// found and keep the buffer's room from one link to the next.
void mapPathInto(std::string& out, std::string_view path, bool* wasCut = nullptr);

// The mirror file for a mapped path: localpath, "/", mapped, cut to the field
// as mapPath cuts, never into localpath (mapped alone, never made absolute,
// when localpath is empty).
LocalName mirrorFile(std::string_view mapped);
void mirrorFileInto(std::string& out, std::string_view mapped);

// Gives the local name after the last "/" of path (the whole text without
// one), a mirror file or its path from the mirror root, the extension a
// content type calls for (".html"), in place. The extended name is claimed
// for that name and extension, as the mapped form of both (in 8.3 mode
// "pic_cgi.gif" for "pic.cgi" and ".gif"), numbered when another claimant
// has it: the file of "a" answered as HTML is "a.1.html" when the URL
// "a.html" has "a.html". The same name and extension always give the same
// result; one longer than the field is cut as mapPath cuts, never into
// localpath.
void extendLastName(std::string& path, std::string_view extension);
// Gives the record's NewFile (through extendLastName) and NewPath the
// extension (".css").
void extendLocalNames(UrlRecord& record, std::string_view extension);

// Reserves ".." and the index name at start-up (after validation settled
// Fatformat); in 8.3 mode "index.html" becomes "index.htm".
void initLocalNames();

// True when the volume that holds path has a FAT file system (vfat, msdos);
// false otherwise, a failed query included.
bool isFatVolume(std::string_view path);

// Forgets the collision counters kept beside the LocalNameTable; for a state
// reset together with clearing that table.
void resetLocalNames();
// A count that moves whenever names formed before may no longer be the ones
// the same URL would get now: when localpath, the index name or the 8.3 mode
// change, or the LocalNameTable loses names. While it stands, a URL's names
// stay what they were when first formed (claimed names never change).
std::uint32_t localNamesEpoch();

// Forms NewFile and NewPath from the record's URL (as a parse left it) and
// the settings in force (localpath, index). A name that a query hides the
// type of gets its path's extension back when the file-type table knows it:
// "a.css?v=2" is named "a.css_v_2.css". Every component claims its local
// name, so the order of the calls is the order of the claims: a record is
// named once, right after its parse, by whoever needs its names.
void formLocalNames(UrlRecord& record);
// A parse (newUrlRecord, parseUrl) and formLocalNames after it, for a record
// that is to be fetched or saved.
UrlRecordPtr newNamedUrlRecord(std::string_view text, UrlRecord* referrer);
UrlRecord& parseNamedUrl(UrlRecord& record, std::string_view text, UrlRecord* referrer);
// Local names depend on the URL alone while the naming epoch stands, so a
// record of a URL met before can take the names formed for it then instead
// of forming them again. noteFormedLocalNames marks the names record holds as
// the ones formed for url, its URL; namesFormedFor tells whether they still
// are (the record's names and URL unchanged, the epoch the same). A record
// changed since reads as not formed, whatever changed it.
void noteFormedLocalNames(UrlRecord& record, std::string_view url);
bool namesFormedFor(const UrlRecord& record, std::string_view url);
