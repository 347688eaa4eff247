// Slots for the program's data in OpenSSL objects, numbered on threads whose
// default library contexts differ, as the workers' do.
#include "tls/ex_data_slot.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "tls/worker_library_contexts.hpp"

namespace qorin::tls {
namespace {

TEST(ExDataSlot, SlotsNumberedOnDifferentWorkersNeverCoincide) {
    auto libraries = WorkerLibraryContexts::create(2);
    ASSERT_TRUE(libraries);
    std::vector<int> slots;
    for (std::size_t worker = 0; worker < 2; ++worker) {
        std::thread([&] {
            libraries->enter(worker);
            slots.push_back(new_ex_data_slot(CRYPTO_EX_INDEX_SSL));
            slots.push_back(new_ex_data_slot(CRYPTO_EX_INDEX_SSL_CTX));
        }).join();
    }
    slots.push_back(new_ex_data_slot(CRYPTO_EX_INDEX_SSL));

    // A slot from each thread holds its own value in one SSL object.
    UniqueSslCtx context(SSL_CTX_new(TLS_server_method()));
    UniqueSsl ssl(SSL_new(context.get()));
    ASSERT_TRUE(ssl);
    int values[3] = {};
    const int ssl_slots[3] = {slots[0], slots[2], slots[4]};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(SSL_set_ex_data(ssl.get(), ssl_slots[i], &values[i]), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SSL_get_ex_data(ssl.get(), ssl_slots[i]), &values[i]) << "slot " << ssl_slots[i];
}

}  // namespace
}  // namespace qorin::tls
