// Choosing files by name: the PATTERN arguments of list, test and extract,
// and --exclude for every command that walks files.
//
// A pattern is matched against a member's path: the stored name without its
// drive prefix ("d:\app\docs\a.txt" is "app\docs\a.txt"), after the name's
// conversion (cli/names.h); for pack, the name that would be stored. The
// rules are those of rsync and .gitignore:
// - '\' and '/' are both separators, in patterns and in paths alike; there
//   is no escape character (use "[*]" for a literal '*');
// - '*' matches any run of characters and '?' any one character, neither
//   crossing a separator; "[abc]", "[a-z]" and "[!a-z]" (or "[^a-z]") match
//   one character of a class; "**" as a whole component matches any number
//   of components, none included;
// - a pattern without a separator matches any component: "*.txt" takes every
//   .txt file at any depth, "docs" every file in any folder named docs;
// - a pattern with one is anchored at the start of the path: "app/*.txt"
//   takes the .txt files directly in app; a leading '/' or "./" and a drive
//   prefix copied from `list` ("d:\") are allowed and change nothing;
// - a pattern that names a folder takes everything below it ("app/docs"),
//   and one that ends in a separator takes only what is below a folder (that
//   separator does not anchor it: "docs/" is any folder named docs);
// - letter case matters; characters are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bv::cli {

// Whether `pattern` takes `path` under the rules above.
bool PatternMatches(std::string_view pattern, std::string_view path);

// Why `pattern` cannot be used ("" when it can): the empty pattern, or one
// that is nothing but separators and dots, which would name no file.
std::string PatternProblem(std::string_view pattern);

// The files a command takes: every file when no pattern is given, else those
// some pattern takes; never one that an exclusion takes.
class Selection {
 public:
  Selection() = default;
  Selection(std::vector<std::string> include, std::vector<std::string> exclude);

  // Whether `path` is taken; the patterns that take it count as used.
  bool Takes(std::string_view path);
  // Whether `path` is taken, without counting.
  bool WouldTake(std::string_view path) const;

  // The include patterns that took nothing so far.
  std::vector<std::string> Unused() const;
  bool Empty() const { return include_.empty() && exclude_.empty(); }

 private:
  std::vector<std::string> include_;
  std::vector<std::string> exclude_;
  std::vector<bool> used_;
};

}  // namespace bv::cli
