/*
 * Pins how asset path texts split into source, path and label, and how the results are displayed,
 * compared, shared and resolved. Parsing yields views into the given text, so lifetimes matter:
 * several tests check whether a result borrows the text, shares an owned copy or refers to static
 * text. Comparison and resolution work on path components, not on raw characters. Resolution
 * treats the base as a folder or as a file, and it reports a path that climbs above its root as an
 * error, which parsing for paths from files does too.
 */
#include "quorvel_asset/path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

#include "quorvel_utils/testing.hpp"

namespace {

using quorvel_asset::AssetPath;
using quorvel_asset::AssetPathSyntaxError;
using quorvel_asset::SharedText;
using quorvel_asset::io::source::AssetSourceId;
using quorvel_asset::path::AssetPathEscapeError;
using quorvel_asset::path::AssetPathResolveError;

struct ParseCase {
  std::string text;
  std::optional<std::string> source;
  std::string path;
  std::optional<std::string> label;
};

TEST(AssetPathParse, AcceptedTextsSplitAndDisplayBack) {
  const ParseCase cases[] = {
      {"", std::nullopt, "", std::nullopt},
      {"shaders/tunnel.wgsl", std::nullopt, "shaders/tunnel.wgsl", std::nullopt},
      {"morvek.gltf#Scene0", std::nullopt, "morvek.gltf", "Scene0"},
      {"a#b#c", std::nullopt, "a#b", "c"},
      {"src://dir/file.png", "src", "dir/file.png", std::nullopt},
      {"src://dir/file.png#L", "src", "dir/file.png", "L"},
      {"a://b://c", "a", "b://c", std::nullopt},
      {"a:b://c", "a:b", "c", std::nullopt},
      {"a:://b", "a:", "b", std::nullopt},
      {"src://a#b://c#d", "src", "a#b://c", "d"},
      {"src://", "src", "", std::nullopt},
      {"a:/b", std::nullopt, "a:/b", std::nullopt},
      {"audio/a://b.ogg", "audio/a", "b.ogg", std::nullopt},
      {"a//b", std::nullopt, "a//b", std::nullopt},
      {"é/ü.png#ß", std::nullopt, "é/ü.png", "ß"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = AssetPath::parse_or_error(c.text);
    ASSERT_TRUE(parsed.is_ok()) << quorvel_utils::debug_text(parsed.error());
    if (c.source) {
      // Asserted before the name is dereferenced below, since a default source has none.
      ASSERT_TRUE(parsed->source().name());
      EXPECT_EQ(parsed->source().name()->view(), *c.source);
      // Borrowed means that the parsed parts point into c.text, which therefore has to outlive the
      // path.
      EXPECT_EQ(parsed->source().name()->form(), SharedText::Form::Borrowed);
    } else {
      EXPECT_TRUE(parsed->source().is_default());
    }
    EXPECT_EQ(parsed->path(), c.path);
    EXPECT_EQ(parsed->label(), c.label);
    EXPECT_EQ(parsed->path_text().form(), SharedText::Form::Borrowed);
    EXPECT_EQ(parsed->display_format(), c.text);
    EXPECT_EQ(parsed->debug_format(), c.text);
    // Display and parse are inverse.
    EXPECT_EQ(AssetPath::parse(parsed->display_format()), *parsed);
  }
}

TEST(AssetPathParse, RejectionsNameTheirKind) {
  // A # before the "://" falls into the source, and a "://" after the last # falls into the label;
  // each has its own error. When several parts are wrong, as in "://#", the missing source is
  // reported rather than the missing label.
  const std::pair<std::string, AssetPathSyntaxError> cases[] = {
      {"://file.png", AssetPathSyntaxError::MissingSource},
      {"file.png#", AssetPathSyntaxError::MissingLabel},
      {"bad#src://file.png", AssetPathSyntaxError::InvalidSourceSyntax},
      {"a#://b", AssetPathSyntaxError::InvalidSourceSyntax},
      {"src://file.png#bad://label", AssetPathSyntaxError::InvalidLabelSyntax},
      {"#", AssetPathSyntaxError::MissingLabel},
      {"://#", AssetPathSyntaxError::MissingSource},
  };
  for (const auto& [text, kind] : cases) {
    SCOPED_TRACE(text);
    auto parsed = AssetPath::parse_or_error(text);
    ASSERT_TRUE(parsed.is_err());
    EXPECT_EQ(parsed.error(), kind);
    // parse() panics on the same input for which parse_or_error() returns an error, so it suits
    // only texts known to be valid.
    EXPECT_PANIC((void)AssetPath::parse(text),
                 "called `Result::unwrap()` on an `Err` value: " + quorvel_asset::path::debug_format(kind));
  }
}

TEST(AssetPathParse, ComponentsAreSlicesOfTheText) {
  // Must be a named variable: the parts are views into it and are compared by address below.
  const std::string text = "src://a/b.png#L";
  auto parts = AssetPath::parse_components(text).unwrap();
  EXPECT_EQ(parts.source->data(), text.data());
  EXPECT_EQ(parts.path.data(), text.data() + 6);
  EXPECT_EQ(parts.label->data(), text.data() + 14);
}

TEST(AssetPathShared, IntoSharedCopiesOnlyBorrowedParts) {
  std::string text = "src://dir/a.png#L";
  AssetPath borrowed = AssetPath::parse(text);
  AssetPath shared = borrowed.clone_shared();
  EXPECT_EQ(shared, borrowed);
  EXPECT_EQ(shared.path_text().form(), SharedText::Form::Shared);
  EXPECT_EQ(shared.source().name()->form(), SharedText::Form::Shared);
  EXPECT_EQ(shared.label_text()->form(), SharedText::Form::Shared);
  // Overwrites the characters without changing the length, so a part that still pointed into the
  // text would now show x.
  text.assign(text.size(), 'x');  // the copy no longer depends on the text
  EXPECT_EQ(shared.display_format(), "src://dir/a.png#L");

  // A shared path converts without new copies: only counts change.
  AssetPath again = shared.clone_shared();
  // Equal addresses prove that the characters were not copied a second time.
  EXPECT_EQ(again.path_text().view().data(), shared.path_text().view().data());
  // The two owners are shared and again; the borrowed path never held a count.
  EXPECT_EQ(shared.path_text().use_count(), 2);

  // Static text lives as long as the program, so clone_shared() may keep it as it is instead of
  // making a shared copy.
  AssetPath literal(AssetSourceId::Name("embedded"), SharedText::from_static("x.bin"));
  AssetPath kept = literal.clone_shared();
  EXPECT_EQ(kept.path_text().form(), SharedText::Form::Static);
  EXPECT_EQ(kept.source().name()->form(), SharedText::Form::Static);

  AssetPath owned = AssetPath::from_owned(std::string("a/b#c"));
  EXPECT_EQ(owned.path_text().form(), SharedText::Form::Shared);
}

TEST(AssetPathCompare, ComponentEqualityAndHash) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Repeated slashes, a dot inside the path and a trailing slash do not count, but a leading dot,
  // a leading slash and .. do. Comparison does not resolve: a/../b stays different from b. Source
  // and label must match as well.
  const Case cases[] = {
      {"a/b", "a//b", true},     {"a/b", "a/./b", true}, {"a/b", "a/b/", true},  {"./a", "a", false},
      {"/a", "a", false},        {"a/../b", "b", false}, {"s://a", "a", false},  {"s://a", "t://a", false},
      {"a#L", "a", false},       {"a#L", "a#M", false},  {"a#L", "a//#L", true}, {"s://a/./b", "s://a/b", true},
      {"./a/b", "./a//b", true}, {"", "", true},         {"a", "", false},
  };
  std::hash<AssetPath> hasher;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const AssetPath a = AssetPath::parse(c.a);
    const AssetPath b = AssetPath::parse(c.b);
    EXPECT_EQ(a == b, c.equal);
    // Equal paths must have equal hashes, or hashed containers would miss them. Unequal paths may
    // collide, so nothing is checked for them.
    if (c.equal) {
      EXPECT_EQ(hasher(a), hasher(b));
    }
  }
  std::unordered_set<AssetPath> set{AssetPath::from_owned("a/b")};
  // Found although the spelling differs from the stored a/b, because hash and equality both ignore
  // the extra slashes.
  EXPECT_TRUE(set.contains(AssetPath::parse("a//b/")));
  EXPECT_FALSE(set.contains(AssetPath::parse("a/b#L")));
}

TEST(AssetPathDisplay, DebugFormsAndLossyBytes) {
  EXPECT_EQ(quorvel_asset::path::debug_optional_path(std::nullopt), "None");
  EXPECT_EQ(quorvel_asset::path::debug_optional_path(AssetPath::parse("s://a#b")), "Some(s://a#b)");
  // The flag selects the form spread over several lines, with indentation and a trailing comma.
  EXPECT_EQ(quorvel_asset::path::debug_optional_path(AssetPath::parse("a.png"), true), "Some(\n    a.png,\n)");
  // Built from its parts, with a byte that is not valid UTF-8. Display replaces that byte with
  // U+FFFD, which is EF BF BD in UTF-8, so the displayed text no longer equals the stored one.
  const AssetPath bad(AssetSourceId::Default(), SharedText::borrowed("a\xff.png"));
  EXPECT_EQ(bad.display_format(), "a\xEF\xBF\xBD.png");
  EXPECT_EQ(AssetSourceId::Default().display_format(), "AssetSourceId::Default");
  EXPECT_EQ(AssetSourceId::Name("embedded").display_format(), "AssetSourceId::Name(embedded)");
  EXPECT_EQ(AssetSourceId::Default().debug_format(), "Default");
  // The debug form quotes and escapes the name, unlike the display form above.
  EXPECT_EQ(AssetSourceId::Name("a\"b").debug_format(), "Name(\"a\\\"b\")");
}

TEST(AssetPathExtension, FullAndShorterExtensions) {
  struct Case {
    const char* path;
    // Empty optional and empty string differ: dir.d/file has no extension, while name. has one
    // that is empty.
    std::optional<std::string> full;
    std::vector<std::string> shorter;
  };
  // The extension starts after the first dot of the last component, so x.tar.gz gives tar.gz and
  // .hidden gives hidden. A dot in a folder name does not count. A query such as ?raw, a trailing
  // slash or /. and the label are left out before the extension is taken.
  const Case cases[] = {
      {"models/morvek.gltf", "gltf", {}},
      {"graphs/walk.animgraph.ron", "animgraph.ron", {"ron"}},
      {".hidden", "hidden", {}},
      {"name.", "", {}},
      {"x.tar.gz", "tar.gz", {"gz"}},
      {"dir.d/file", std::nullopt, {}},
      {"é.b.c", "b.c", {"c"}},
      {"picture.png?raw", "png", {}},
      {"a/b.txt/", "txt", {}},
      {"a/b.txt/.", "txt", {}},
      {"", std::nullopt, {}},
      {"/", std::nullopt, {}},
      {".", std::nullopt, {}},
      {"a/..", std::nullopt, {}},
      {"a.b.c#Label.x", "b.c", {"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<std::string> full = AssetPath::parse(c.path).full_extension();
    EXPECT_EQ(full, c.full);
    if (!full) continue;
    std::vector<std::string> shorter;
    // The results are views into the string held by full, so they are copied into strings for the
    // comparison.
    for (std::string_view s : AssetPath::shorter_extensions(*full)) shorter.emplace_back(s);
    EXPECT_EQ(shorter, c.shorter);
  }
  const AssetPath not_utf8(AssetSourceId::Default(), SharedText::borrowed("a\xff.png"));
  // A path that is not valid UTF-8 has no extension, although its text ends in .png.
  EXPECT_EQ(not_utf8.full_extension(), std::nullopt);
  // One leading part is dropped at each step, and the full text itself is not in the list: a.b.c
  // gives b.c and then c.
  std::vector<std::string_view> abc = AssetPath::shorter_extensions("a.b.c");
  EXPECT_EQ(abc, (std::vector<std::string_view>{"b.c", "c"}));
}

TEST(AssetPathResolve, RelativeTextsAgainstFoldersAndFiles) {
  struct Case {
    const char* base;
    const char* text;
    std::string resolved;        // as a folder
    std::string resolved_embed;  // as a file
  };
  // As a folder, models/morvek.gltf plus ../textures/a.png drops morvek.gltf and gives
  // models/textures/a.png; as a file, the name goes first and .. then removes models. A leading
  // slash restarts at the root of the base's source, and a text with its own source ignores the
  // base. A label alone keeps the file name in both forms, and an empty text drops the old label.
  const Case cases[] = {
      {"models/morvek.gltf", "skin.png", "models/morvek.gltf/skin.png", "models/skin.png"},
      {"models/morvek.gltf", "#Scene1", "models/morvek.gltf#Scene1", "models/morvek.gltf#Scene1"},
      {"models/morvek.gltf#Scene0", "#Mesh0", "models/morvek.gltf#Mesh0", "models/morvek.gltf#Mesh0"},
      {"models/morvek.gltf#Scene0", "tex/a.png", "models/morvek.gltf/tex/a.png", "models/tex/a.png"},
      {"models/morvek.gltf", "../textures/a.png", "models/textures/a.png", "textures/a.png"},
      {"models/morvek.gltf", "./a/./b/../c.png", "models/morvek.gltf/a/c.png", "models/a/c.png"},
      {"models/morvek.gltf", "/textures/a.png", "textures/a.png", "textures/a.png"},
      {"src://models/a.gltf", "/t.png", "src://t.png", "src://t.png"},
      {"src://models/a.gltf", "b.png#L", "src://models/a.gltf/b.png#L", "src://models/b.png#L"},
      {"src://models/a.gltf", "other://x/../y.png", "other://y.png", "other://y.png"},
      {"a.gltf", "b.png", "a.gltf/b.png", "b.png"},
      {"a.gltf", "", "a.gltf", "a.gltf"},
      {"models//a.gltf", "b//c.png", "models/a.gltf/b/c.png", "models/b/c.png"},
      {"models/a.gltf", "..", "models", ""},
      // Found by fuzzing: a label alone still gives a normalised path.
      {"./sr/:", "#c", "sr/:#c", "sr/:#c"},
      {"a/./b.gltf#X", "", "a/b.gltf", "a/b.gltf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.text);
    const AssetPath base = AssetPath::parse(c.base);
    auto folder = base.resolve(c.text);
    ASSERT_TRUE(folder.is_ok()) << quorvel_utils::debug_text(folder.error());
    EXPECT_EQ(folder->display_format(), c.resolved);
    // The result must own its text, because it is assembled from two strings and may outlive both.
    EXPECT_EQ(folder->path_text().form() == SharedText::Form::Borrowed, false);
    // The file form removes the last component of the base before joining, so that a file can
    // refer to its neighbours.
    auto file = base.resolve_embed(c.text);
    ASSERT_TRUE(file.is_ok()) << quorvel_utils::debug_text(file.error());
    EXPECT_EQ(file->display_format(), c.resolved_embed);
  }
}

TEST(AssetPathResolve, ClimbingAboveTheRootAndBadSyntaxAreErrors) {
  const AssetPath base = AssetPath::parse("models/morvek.gltf");
  struct Case {
    const char* text;
    bool folder_fails;
    bool file_fails;
  };
  // The base has two components as a folder but one as a file, so ../../x.png ends exactly at the
  // root in the first case and climbs above it in the second. Texts with a leading slash or a
  // source start at the root, where a single .. is already too much.
  const Case cases[] = {
      {"../../x.png", false, true},   {"../../../x.png", true, true},  {"/../x.png", true, true},
      {"src://../x.png", true, true}, {"a/../../../../x", true, true}, {"../x.png", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto folder = base.resolve(c.text);
    auto file = base.resolve_embed(c.text);
    EXPECT_EQ(folder.is_err(), c.folder_fails);
    ASSERT_EQ(file.is_err(), c.file_fails);
    if (c.file_fails) {
      // The error carries the text as it was given, not the joined path, so the message shows what
      // the caller wrote.
      EXPECT_EQ(file.error(), (AssetPathResolveError{AssetPathEscapeError{c.text, false}}));
      EXPECT_EQ(file.error().display_format(),
                std::string("asset path '") + c.text + "' climbs above the root of its asset source with '..'");
    }
  }
  // A syntax error in the text passes through the same error type as an escape, and its display
  // form is just the name of the kind.
  auto syntax = base.resolve_embed("x.png#");
  ASSERT_TRUE(syntax.is_err());
  EXPECT_EQ(syntax.error(), AssetPathResolveError{AssetPathSyntaxError::MissingLabel});
  EXPECT_EQ(syntax.error().display_format(), "MissingLabel");
  EXPECT_EQ(syntax.error().debug_format(), "Syntax(MissingLabel)");
  // A base that itself climbs cannot anchor a relative text, nor a new label.
  EXPECT_TRUE(AssetPath::parse("../a.gltf").resolve_embed("b.png").is_err());
  // A label alone goes through the same check of the base, so it fails even though it adds no
  // component.
  EXPECT_TRUE(AssetPath::parse("../a.gltf").resolve("#L").is_err());
}

TEST(AssetPathContained, PathsFromFilesStayInsideTheirSource) {
  struct Case {
    const char* text;
    std::optional<std::string> error;
  };
  // In a/../b.png the .. cancels the a, so the path stays inside, while a/../../b.png goes up once
  // more than it went down. An absolute path is refused with its own message, though resolve()
  // accepts a leading slash as the root of the source.
  const Case cases[] = {
      {"textures/a.png", std::nullopt},
      {"a/../b.png", std::nullopt},
      {"src://a/./b.png#L", std::nullopt},
      {"../b.png", "asset path '../b.png' climbs above the root of its asset source with '..'"},
      {"a/../../b.png", "asset path 'a/../../b.png' climbs above the root of its asset source with '..'"},
      {"src://../b.png", "asset path 'src://../b.png' climbs above the root of its asset source with '..'"},
      {"/etc/passwd", "asset path '/etc/passwd' is absolute; it must be relative to its asset source"},
      {"bad#src://x", "InvalidSourceSyntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = AssetPath::parse_contained(c.text);
    if (!c.error) {
      ASSERT_TRUE(parsed.is_ok()) << quorvel_utils::debug_text(parsed.error());
      // An accepted path keeps its spelling: a/../b.png is checked but not shortened to b.png.
      EXPECT_EQ(parsed->display_format(), c.text);
      // The text is owned, so the path may outlive the buffer it was read from.
      EXPECT_NE(parsed->path_text().form(), SharedText::Form::Borrowed);
    } else {
      ASSERT_TRUE(parsed.is_err());
      EXPECT_EQ(parsed.error().display_format(), *c.error);
    }
  }
}

}  // namespace
