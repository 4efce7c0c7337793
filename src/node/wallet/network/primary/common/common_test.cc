/*
 * Tests the shared wallet helpers without a node: the UTXO store and its per-chain view, the
 * operation options and the owner matching. The store tests look at results through the public
 * calls, and one uses the concrete utxos class to count source chains. Several tests compare raw
 * pointers, since the store must hand back the very record it was given.
 */
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "constants/chain_ids.h"
#include "database/errors.h"
#include "ids/test_ids.h"
#include "node/wallet/network/primary/common/options.h"
#include "node/wallet/network/primary/common/spend.h"
#include "node/wallet/network/primary/common/utxos.h"

namespace kiv::node::wallet::network::primary::common {
namespace {

using utxo::secp256k1fx::OutputOwners;

// Sets only the transaction ID and output index. These are the parts the tests vary to get
// distinct keys, or repeat to get the same key.
UTXOPtr MakeUTXO(const ids::ID& txID, uint32_t index) {
  auto u = std::make_shared<utxo::UTXO>();
  u->UTXOID = utxo::UTXOID(txID, index);
  return u;
}

// Covers both early exits of the listing: first no source entry exists at all, then the source
// exists but has no such destination. Each gives an empty list and no error.
TEST(UTXOsTest, UnknownSourceOrDestinationListsNothing) {
  auto store = NewUTXOs();
  Context ctx;
  auto empty = store->UTXOs(ctx, constants::PlatformChainID, constants::PlatformChainID);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE(store->AddUTXO(ctx, constants::PlatformChainID, constants::PlatformChainID,
                             MakeUTXO(ids::GenerateTestID(), 0)));
  auto otherDest = store->UTXOs(ctx, constants::PlatformChainID, ids::XChainID);
  ASSERT_TRUE(otherDest);
  EXPECT_TRUE(otherDest->empty());
}

// Uses the concrete type rather than NewUTXOs, because sourceCount is not part of the UTXOStore
// interface.
TEST(UTXOsTest, RemovingTheLastRecordLeavesNoEmptyMaps) {
  auto store = std::make_shared<utxos>();
  Context ctx;
  auto u = MakeUTXO(ids::GenerateTestID(), 3);
  ASSERT_TRUE(store->AddUTXO(ctx, ids::XChainID, constants::PlatformChainID, u));
  EXPECT_EQ(store->sourceCount(), 1u);
  // Removing something absent changes nothing.
  ASSERT_TRUE(store->RemoveUTXO(ctx, ids::XChainID, constants::PlatformChainID, ids::GenerateTestID()));
  // The ID is held, but under source X, so asking under source C must not find it.
  ASSERT_TRUE(store->RemoveUTXO(ctx, ids::CChainID, constants::PlatformChainID, u->UTXOID.InputID()));
  EXPECT_EQ(store->sourceCount(), 1u);
  // This empties the list, then the destination map, so the source entry goes too and the count
  // falls from 1 to 0.
  ASSERT_TRUE(store->RemoveUTXO(ctx, ids::XChainID, constants::PlatformChainID, u->UTXOID.InputID()));
  EXPECT_EQ(store->sourceCount(), 0u);
  auto got = store->GetUTXO(ctx, ids::XChainID, constants::PlatformChainID, u->UTXOID.InputID());
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), database::ErrNotFound));
}

// The second add meets an existing key and must overwrite its slot, not append a second entry.
TEST(UTXOsTest, SameTxAndIndexKeepsTheLaterRecordShared) {
  auto store = NewUTXOs();
  Context ctx;
  ids::ID tx = ids::GenerateTestID();
  auto first = MakeUTXO(tx, 1);
  auto second = MakeUTXO(tx, 1);
  // A different asset makes the two records differ in content while their key stays the same.
  second->Asset.ID = ids::GenerateTestID();
  ASSERT_TRUE(store->AddUTXO(ctx, constants::PlatformChainID, constants::PlatformChainID, first));
  ASSERT_TRUE(store->AddUTXO(ctx, constants::PlatformChainID, constants::PlatformChainID, second));
  auto all = store->UTXOs(ctx, constants::PlatformChainID, constants::PlatformChainID);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().get(), second.get());  // the very record, not a copy
}

// Exercises the swap with the last record, where a position left stale would make a lookup return
// the wrong record.
TEST(UTXOsTest, RemovingFromTheMiddleKeepsEveryOtherRecordReachable) {
  auto store = NewUTXOs();
  Context ctx;
  ids::ID tx = ids::GenerateTestID();
  std::vector<UTXOPtr> us;
  for (uint32_t i = 0; i < 6; ++i) {
    us.push_back(MakeUTXO(tx, i));
    ASSERT_TRUE(store->AddUTXO(ctx, constants::PlatformChainID, constants::PlatformChainID, us.back()));
  }
  // Starting from slots 0 1 2 3 4 5, removing 1 moves 5 into its slot: 0 5 2 3 4. Record 4 is then
  // last and is just dropped: 0 5 2 3. Removing 0 moves 3 to the front: 3 5 2.
  for (uint32_t gone : {1u, 4u, 0u}) {
    ASSERT_TRUE(store->RemoveUTXO(ctx, constants::PlatformChainID, constants::PlatformChainID,
                                  us[gone]->UTXOID.InputID()));
  }
  for (uint32_t i = 0; i < 6; ++i) {
    auto got = store->GetUTXO(ctx, constants::PlatformChainID, constants::PlatformChainID, us[i]->UTXOID.InputID());
    bool removed = i == 0 || i == 1 || i == 4;
    ASSERT_EQ(got.has_value(), !removed) << i;
    if (got) {
      // Finding the key is not enough: its position must lead to the same record that was added
      // under it.
      EXPECT_EQ(got->get(), us[i].get()) << i;
    }
  }
  EXPECT_EQ(store->UTXOs(ctx, constants::PlatformChainID, constants::PlatformChainID)->size(), 3u);
  // An absent record is refused with an error.
  EXPECT_FALSE(store->AddUTXO(ctx, constants::PlatformChainID, constants::PlatformChainID, nullptr));
}

// A view adds with its own chain as the source but looks up with its own chain as the destination,
// so what it adds for another chain is not visible through its own lookups.
TEST(UTXOsTest, ChainViewDirections) {
  auto store = NewUTXOs();
  Context ctx;
  auto intoP = MakeUTXO(ids::GenerateTestID(), 0);   // produced on X for P
  auto fromP = MakeUTXO(ids::GenerateTestID(), 0);   // produced on P for X
  ASSERT_TRUE(store->AddUTXO(ctx, ids::XChainID, constants::PlatformChainID, intoP));
  auto pView = NewChainUTXOs(constants::PlatformChainID, store);
  ASSERT_TRUE(pView->AddUTXO(ctx, ids::XChainID, fromP));

  auto found = pView->GetUTXO(ctx, ids::XChainID, intoP->UTXOID.InputID());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), intoP.get());
  // The lookup goes to (X, P), while fromP was filed under (P, X).
  auto missing = pView->GetUTXO(ctx, ids::XChainID, fromP->UTXOID.InputID());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), database::ErrNotFound));
  // The export is filed under source P, destination X.
  EXPECT_TRUE(store->GetUTXO(ctx, constants::PlatformChainID, ids::XChainID, fromP->UTXOID.InputID()));
}

// Four threads add, list and remove in the same (source, destination) pair, so they contend for
// one list and one index.
TEST(UTXOsTest, ConcurrentReadersAndWriters) {
  auto store = NewUTXOs();
  Context ctx;
  ids::ID tx = ids::GenerateTestID();
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, because the loop changes it while earlier threads
    // are running.
    ts.emplace_back([&, t] {
      for (uint32_t i = 0; i < 200; ++i) {
        // Steps of 1000 keep the index ranges apart: 0 to 199, 1000 to 1199 and so on, so no
        // thread overwrites another's record.
        auto u = MakeUTXO(tx, static_cast<uint32_t>(t) * 1000 + i);
        (void)store->AddUTXO(ctx, constants::PlatformChainID, constants::PlatformChainID, u);
        (void)store->UTXOs(ctx, constants::PlatformChainID, constants::PlatformChainID);
        if (i % 2 == 0) (void)store->RemoveUTXO(ctx, constants::PlatformChainID, constants::PlatformChainID,
                                               u->UTXOID.InputID());
      }
    });
  }
  for (auto& th : ts) th.join();
  auto all = store->UTXOs(ctx, constants::PlatformChainID, constants::PlatformChainID);
  ASSERT_TRUE(all);
  // Each thread adds 200 records and removes the 100 with an even i, which leaves 4 times 100.
  EXPECT_EQ(all->size(), 400u);
}

// The first half reads an empty option list, the second a list with a repeated option and with
// values that equal a field's default.
TEST(OptionsTest, DefaultsAndOverrides) {
  Options none = NewOptions({});
  EXPECT_TRUE(none.Context().IsBackground());
  auto before = static_cast<uint64_t>(std::time(nullptr));
  uint64_t t = none.MinIssuanceTime();
  EXPECT_GE(t, before);
  // The clock may tick between the two readings, so a small margin is allowed.
  EXPECT_LE(t, before + 2);
  EXPECT_EQ(none.PollFrequency(), std::chrono::milliseconds(100));
  EXPECT_TRUE(none.Memo().empty());
  EXPECT_FALSE(none.AssumeDecided());
  EXPECT_FALSE(none.PostIssuanceFunc());
  auto def = math::set::Of({ids::GenerateTestShortID()});
  // Addresses returns a reference, so with no custom set it must be the caller's own object. That
  // is why def is a named variable that outlives the call.
  EXPECT_EQ(&none.Addresses(def), &def);
  auto defOwner = std::make_shared<const OutputOwners>();
  EXPECT_EQ(none.ChangeOwner(defOwner), defOwner);

  std::vector<Option> ops = {WithMinIssuanceTime(5), WithMinIssuanceTime(0), WithMemo({1, 2}),
                             WithCustomAddresses(math::set::NewSet<ids::ShortID>()),
                             WithPollFrequency(std::chrono::seconds(1))};
  Options o = NewOptions(ops);
  EXPECT_EQ(o.MinIssuanceTime(), 0u);  // the later option wins, and 0 is a value
  EXPECT_EQ(o.Memo().size(), 2u);
  // An empty custom set still replaces the default, which holds one address. The flag decides, not
  // the content.
  EXPECT_EQ(o.Addresses(def).Len(), 0u);
  EXPECT_EQ(o.PollFrequency(), std::chrono::seconds(1));
}

// Each row gives the owner, the held addresses and the time, then the expected indices and
// verdict.
TEST(MatchOwnersTest, Table) {
  ids::ShortID a = ids::GenerateTestShortID(), b = ids::GenerateTestShortID(), c = ids::GenerateTestShortID();
  struct Case {
    const char* name;
    OutputOwners owners;
    math::set::Set<ids::ShortID> addrs;
    uint64_t time;
    std::vector<uint32_t> want;
    bool ok;
  };
  // The indices follow the owner's order, so holding c and a gives 0 and 2. The two lock rows fix
  // the boundary: at time 10 a lock of 11 is closed and a lock of 10 is open.
  std::vector<Case> cases = {
      {"threshold 2 of a,b,c holding c,a", OutputOwners(0, 2, {a, b, c}), math::set::Of({c, a}), 10, {0, 2}, true},
      {"holding only b", OutputOwners(0, 2, {a, b, c}), math::set::Of({b}), 10, {1}, false},
      {"stops at threshold", OutputOwners(0, 1, {a, b, c}), math::set::Of({a, b, c}), 10, {0}, true},
      {"locked one second longer", OutputOwners(11, 1, {a}), math::set::Of({a}), 10, {}, false},
      {"lock time equal to now", OutputOwners(10, 1, {a}), math::set::Of({a}), 10, {0}, true},
      {"threshold 0", OutputOwners(0, 0, {a}), math::set::Of({a}), 10, {}, true},
  };
  for (const auto& tc : cases) {
    auto [got, ok] = MatchOwners(tc.owners, tc.addrs, tc.time);
    // The indices are compared for failing rows too: holding only b yields the partial list {1}
    // with false.
    EXPECT_EQ(got, tc.want) << tc.name;
    EXPECT_EQ(ok, tc.ok) << tc.name;
  }
}

}  // namespace
}  // namespace kiv::node::wallet::network::primary::common
