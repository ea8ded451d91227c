// corvane-lab: plays the service on 127.0.0.1 for the client's lab-test
// endpoint set (see lab/README.md).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "AuthService.h"
#include "Certificates.h"
#include "ChannelControl.h"
#include "ChannelService.h"
#include "ControlApi.h"
#include "EndpointsFile.h"
#include "HttpSite.h"
#include "LabContext.h"
#include "Options.h"
#include "RtmpIngest.h"
#include "Sites.h"
#include "filestore/LoopbackFileStore.h"

// Leak checks of sanitizer builds: the offscreen platform plugin keeps its
// screen objects until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    // Returns one suppression line per entry, each ending in a newline, which the sanitizer reads
    // at startup.
    return "leak:libqoffscreen.so\n";
}

namespace
{
// A self-pipe: signal handlers write to index 1, and Run blocks reading index 0 until a stop
// signal arrives.
int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    // write() can be called from a signal handler, unlike anything that takes a lock. The result
    // is ignored because there is nothing a handler could do on failure.
    const char byte = 1;
    const ssize_t ignored = write(g_stopPipe[1], &byte, 1);
    (void)ignored;
}

std::string ProgramFolder()
{
    std::error_code ec;
    // On Linux, /proc/self/exe links to the running binary. If it cannot be read, the current
    // folder "." is used instead.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string SeedFile(const Lab::Options& options)
{
    // The seed file is chosen in this order: the option, then corvane-lab-seed.json beside the
    // program, then the path fixed at build time.
    if (!options.seed.empty())
        return options.seed;
    const std::string beside = ProgramFolder() + "/corvane-lab-seed.json";
    return std::filesystem::exists(beside) ? beside : std::string(CORVANE_LAB_SOURCE_SEED);
}

int Run(const Lab::Options& options)
{
    auto context = std::make_unique<Lab::LabContext>();
    // The path is made absolute and normalized, because it is handed to other components and
    // written into the endpoints file and status.
    context->stateFolder = std::filesystem::absolute(options.state).lexically_normal().string();
    std::filesystem::create_directories(context->stateFolder);
    context->directory.Open(SeedFile(options), context->stateFolder);
    const Lab::CertificateFiles tls = Lab::EnsureCertificates(context->stateFolder);
    // std::map::at throws for a port name the options lack. The throw escapes Run and makes main
    // exit with 1.
    auto port = [&options](const char* name) { return options.ports.at(name); };

    corvane::test::LoopbackFileStore store(port("data"), context->stateFolder + "/store");
    Lab::AuthService auth(*context);
    Lab::HttpSite webApi("webapi", *context, tls.serverCert, tls.serverKey);
    Lab::HttpSite ranking("ranking", *context);
    Lab::HttpSite content("content", *context);
    Lab::HttpSite signin("signin", *context, tls.serverCert, tls.serverKey);
    // The control site alone is created without certificate or key, with a final false flag.
    Lab::HttpSite control("control", *context, std::string(), std::string(), false);
    Lab::AddWebApiRoutes(webApi, *context);
    Lab::AddRankingRoutes(ranking, *context);
    Lab::AddContentRoutes(content, *context);
    Lab::AddSigninRoutes(signin, *context);

    // Numeric overrides fall back to the value already set, so an option that is not given keeps
    // the ChannelOptions default or the seed's audience setting.
    auto number = [&options](const char* name, double fallback)
    {
        const auto found = options.numbers.find(name);
        return found == options.numbers.end() ? fallback : found->second;
    };
    Lab::ChannelOptions channelOptions;
    channelOptions.keepAliveMs = static_cast<int>(number("keepalive-ms", channelOptions.keepAliveMs));
    channelOptions.chatLimit = static_cast<int>(number("chat-limit", channelOptions.chatLimit));
    Lab::AudienceSettings audience = context->directory.Seed().audience;
    audience.seed = static_cast<unsigned>(number("audience-seed", audience.seed));
    audience.viewers = static_cast<int>(number("viewers", audience.viewers));
    audience.chatPerSecond = number("chat-rate", audience.chatPerSecond);
    audience.giftsPerSecond = number("gift-rate", audience.giftsPerSecond);
    audience.flowersPerSecond = number("flower-rate", audience.flowersPerSecond);
    audience.churnPerSecond = number("churn-rate", audience.churnPerSecond);
    audience.followsPerSecond = number("follow-rate", audience.followsPerSecond);
    Lab::ChannelService channels(*context, channelOptions, audience);
    Lab::RtmpIngest ingest(*context);

    // The channel service returns the port it actually listens on, and that port is what gets
    // recorded.
    const int channelPort = channels.Start(port("channel"));
    context->SetChannelTarget(options.channelAddress, channelPort);

    Lab::LabExtras extras;
    extras.state = context->stateFolder;
    extras.channelPort = channelPort;
    extras.pid = static_cast<int>(getpid());

    Lab::ControlTargets targets;
    targets.framed["auth"] = Lab::FramedEntry{&auth.Server(), &Lab::AuthService::ReplyType};
    targets.framed["channel"] = Lab::FramedEntry{&channels.Server(), &Lab::ChannelService::ReplyType};
    targets.store = &store;
    // These run when AddControlRoutes builds the control site, so the channel and ingest control
    // routes share its server.
    targets.extraRoutes = [&channels, &ingest](Lab::HttpSite& site)
    {
        Lab::AddChannelControlRoutes(site.Routes(), channels);
        ingest.AddRoutes(site.Routes());
    };
    const int authPort = auth.Start(port("auth"), tls.serverCert, tls.serverKey);
    Lab::LabContext::Addresses bases;
    bases.webApi = "https://127.0.0.1:" + std::to_string(webApi.Start(port("web-api")));
    bases.ranking = ranking.BaseUrl();
    ranking.Start(port("ranking"));
    bases.ranking = ranking.BaseUrl();
    content.Start(port("content"));
    bases.content = content.BaseUrl();
    signin.Start(port("signin"));
    bases.signin = signin.BaseUrl();
    bases.data = "http://127.0.0.1:" + std::to_string(store.Port());

    // This is captured by reference and evaluated per request. It therefore reports values such as
    // rtmpAvailable and the ingest's reason as they are when asked, not when the lambda was made.
    targets.status = [&]
    {
        const QJsonObject ports{{"auth", authPort},         {"web-api", webApi.Port()}, {"ranking", ranking.Port()},
                                {"content", content.Port()}, {"data", store.Port()},     {"signin", signin.Port()},
                                {"channel", channelPort},    {"rtmp", ingest.Port()},         {"control", control.Port()}};
        const QJsonObject status{{"ports", ports},
                                 {"state", QString::fromStdString(extras.state)},
                                 {"endpoints", QString::fromStdString(options.endpoints)},
                                 {"ca_file", QString::fromStdString(tls.caCert)},
                                 {"rtmp_available", extras.rtmpAvailable},
                                 {"rtmp_reason", QString::fromStdString(ingest.Reason())},
                                 {"pid", extras.pid}};
        return QJsonDocument(status).toJson(QJsonDocument::Compact).toStdString();
    };
    Lab::AddControlRoutes(control, *context, targets);
    // The control site must be running before the ingest starts, because nginx's publish hooks
    // call back to extras.control.
    control.Start(port("control"));
    extras.control = control.BaseUrl();
    // nginx needs a port number of its own: a free one is picked for it.
    extras.rtmpAvailable = ingest.Start(port("rtmp"), extras.control);
    if (!extras.rtmpAvailable)
        std::cout << "corvane-lab: RTMP ingest unavailable: " << ingest.Reason() << std::endl;
    // The ingest port is known even when nginx is unavailable, so clients still get an RTMP
    // address.
    bases.rtmp = "rtmp://127.0.0.1:" + std::to_string(ingest.Port()) + "/live";
    // Bases are published only after every site has started, so links built by handlers use the
    // final addresses.
    context->SetBases(bases);

    // Failing to write the endpoints file is fatal. The exception reaches main, which exits with
    // 1.
    if (!Lab::WriteEndpointsFile(options.endpoints, bases, authPort, tls.caCert, extras))
        throw std::runtime_error("cannot write " + options.endpoints);
    std::cout << "corvane-lab: endpoints " << std::filesystem::absolute(options.endpoints).string() << "\n"
              << "corvane-lab: control " << extras.control << "\n"
              << "corvane-lab: ready" << std::endl;

    // Runs until SIGINT, SIGTERM or SIGHUP: whichever thread takes the signal,
    // its handler writes to the pipe this thread reads.
    char stopByte = 0;
    // read returns on a stop byte, and also on end of file or any error other than EINTR. Because
    // the handlers are installed without SA_RESTART, a signal can interrupt read, and the loop
    // retries only in that case.
    while (read(g_stopPipe[0], &stopByte, 1) < 0 && errno == EINTR)
    {
    }
    std::cout << "corvane-lab: stopping" << std::endl;

    // The nginx child is stopped first, while the control site its hooks call is still up. The
    // servers are stopped after it.
    ingest.Stop();
    control.Stop();
    signin.Stop();
    content.Stop();
    ranking.Stop();
    webApi.Stop();
    auth.Stop();
    channels.Stop();
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    // O_CLOEXEC keeps both pipe ends out of child processes such as nginx.
    if (pipe2(g_stopPipe, O_CLOEXEC) != 0)
        return 1;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The handler is installed for all three stop signals with an empty mask and no flags.
    for (int stopSignal : {SIGINT, SIGTERM, SIGHUP}) sigaction(stopSignal, &action, nullptr);
    // With SIGPIPE ignored, writing to a socket the peer has closed returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    Lab::Options options;
    std::string message;
    if (!Lab::ParseOptions(argc, argv, options, message))
    {
        std::cerr << "corvane-lab: " << message << "\n" << Lab::Usage();
        // Invalid options print the message and usage and exit with 2, unlike runtime failures,
        // which exit with 1.
        return 2;
    }
    // Pictures are drawn with fonts, which need a GUI application; no screen is used.
    if (getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt is given only the program name, so it does not try to read the lab's own options.
    // QGuiApplication keeps a reference to this count, which stays alive while Run executes.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    try
    {
        return Run(options);
    }
    catch (const std::exception& error)
    {
        std::cerr << "corvane-lab: " << error.what() << std::endl;
        return 1;
    }
}
