// DEFAULT_VTABLE: fifteen synchronous entries, each with a callable of its
// own, built once even when several threads race for the first access.

#include "vextil/src/functions/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace vextil {
namespace {

// The first access of the process happens here, from racing threads.
TEST(DefaultVtable, RacingFirstAccessesShareOneTable) {
  constexpr int kThreads = 8;
  std::vector<const FnTable*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &default_vtable(); });
  }
  for (std::thread& t : threads) t.join();
  for (const FnTable* table : seen) EXPECT_EQ(table, &default_vtable());
}

TEST(DefaultVtable, HoldsTheFifteenBuiltIns) {
  const FnTable& table = default_vtable();
  const std::set<std::string_view> names = {
      "matches", "len",          "startsWith",   "endsWith", "contains", "bool", "string", "int",
      "float",   "base64Encode", "base64Decode", "replace",  "format",   "join", "split",
  };
  EXPECT_EQ(table.size(), names.size());
  std::set<const SyncFn*> callables;
  for (std::string_view name : names) {
    auto entry = table.find(name);
    ASSERT_NE(entry, table.end()) << name;
    EXPECT_EQ(entry->second.kind(), FnCallback::Kind::Sync) << name;
    ASSERT_NE(entry->second.sync_fn(), nullptr) << name;
    callables.insert(entry->second.sync_fn());
    // The body that calls resolved when a tree is made use is the one the
    // entry forwards to.
    EXPECT_EQ(entry->second.sync_fn()->target<BuiltinBody>()[0], find_builtin(name)) << name;
  }
  EXPECT_EQ(callables.size(), names.size()) << "each entry has a callable of its own";
}

TEST(DefaultVtable, LooksNamesUpExactly) {
  const FnTable& table = default_vtable();
  for (std::string_view name : {"startswith", "starts_with", "StartsWith", "startsWith ", "Len"}) {
    EXPECT_EQ(table.find(name), table.end()) << name;
    EXPECT_EQ(find_builtin(name), nullptr) << name;
  }
  EXPECT_FALSE(table.contains(std::string_view("len\0", 4)));
}

TEST(DefaultVtable, CopiesShareTheCallable) {
  const FnCallback& entry = default_vtable().at("len");
  FnCallback copy = entry;
  EXPECT_EQ(copy.sync_fn(), entry.sync_fn());
}

TEST(DefaultVtable, EntriesCheckTheirOwnCounts) {
  const FnTable& table = default_vtable();
  std::vector<Value> two;
  two.push_back(Value::integer(1));
  two.push_back(Value::integer(2));
  auto len = (*table.at("len").sync_fn())(two);
  ASSERT_FALSE(len.has_value());
  EXPECT_EQ(len.error().to_string(), "Argument Error: Expected 1 arguments, but got 2");
  auto format = (*table.at("format").sync_fn())({});
  ASSERT_FALSE(format.has_value());
  EXPECT_EQ(format.error().to_string(), "Argument Error: Expected 1 arguments, but got 0");
}

}  // namespace
}  // namespace vextil
