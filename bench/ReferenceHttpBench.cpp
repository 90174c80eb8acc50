// Requests per second through the reference connector's HTTP server, on
// keep-alive connections: its status page against the same server answering
// a fixed short reply (the baseline: parsing, Host check and writing alone).
// Each run sends 1000 requests, shared evenly by 1 or 8 connections, each
// driven by a blocking client thread of its own.
#include "LoopbackHttpServer.hpp"
#include "ReferenceConnector.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr int requestsPerRun = 1000;

// Sends `count` GET / on one keep-alive connection, each after the reply
// to the one before. Throws on any failure or a reply other than 200.
void sendRequests(std::uint16_t port, int count) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request(http::verb::get, "/", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    boost::beast::flat_buffer buffer;
    for (int sent = 0; sent < count; ++sent) {
        http::write(socket, request);
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        if (response.result() != http::status::ok) {
            throw std::runtime_error("reply " + std::to_string(response.result_int()));
        }
    }
}

void runKeepAlive(benchmark::State& state, std::uint16_t port) {
    const int connections = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::future<void>> clients;
        for (int client = 0; client < connections; ++client) {
            clients.push_back(std::async(std::launch::async, sendRequests, port, requestsPerRun / connections));
        }
        try {
            for (auto& client : clients) {
                client.get();
            }
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(requestsPerRun) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_KeepAliveFixedReply(benchmark::State& state) {
    std::promise<std::uint16_t> listening;
    reference::LoopbackHttpServer server(
        0, [](const reference::HttpRequest&) { return reference::textReply(200, "ok\n"); },
        reference::HttpServerEvents{[&](std::uint16_t port) { listening.set_value(port); },
                                    [&](const std::string& reason) {
                                        listening.set_exception(std::make_exception_ptr(std::runtime_error(reason)));
                                    },
                                    [] {}, [](const std::string&) {}, [] {}});
    runKeepAlive(state, listening.get_future().get());
}
BENCHMARK(BM_KeepAliveFixedReply)->ArgName("connections")->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_KeepAliveStatusPage(benchmark::State& state) {
    const auto connector = reference::ReferenceConnector::create();
    connector->setConfig("connectionProfiles", std::vector<std::string>{"default"});
    connector->setServiceFilter({{"echo", {"hello", true}}});
    connector->start().get();
    runKeepAlive(state, static_cast<std::uint16_t>(connector->getPort()));
    connector->stop().get();
}
BENCHMARK(BM_KeepAliveStatusPage)->ArgName("connections")->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
