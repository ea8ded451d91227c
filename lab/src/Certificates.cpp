/*
 * Creates, on first use, a private certificate authority and a server certificate it signs, by
 * running the openssl command-line tool in child processes, and returns the three file paths.
 * EnsureCertificates checks for the files before each stage, so a later start that finds them all
 * runs no openssl at all. Each key and certificate is written under a ".new" name and renamed only
 * after its openssl steps succeed, so a failed run leaves nothing under a final name and the next
 * start tries again. Must turns any failed step into a std::runtime_error naming that step.
 */
#include "Certificates.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace Lab
{
namespace
{
// Runs openssl with the arguments as they are (no shell); true on exit code 0.
bool RunOpenssl(const std::vector<std::string>& args)
{
    // execvp needs mutable char pointers, so the arguments are copied into strings that live until
    // the exec; the array is the program name, the arguments, then the terminating null pointer.
    std::vector<char*> argv;
    std::string program = "openssl";
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    // A failed fork is reported as a failed step, with no child to wait for.
    if (child < 0)
        return false;
    if (child == 0)
    {
        // Quiet: the lab's own output is what people and tests read.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
        {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        // execvp searches PATH for the tool; it only returns on failure, and the child then exits
        // with 127, which the parent's exit-code test reads as a failure.
        execvp("openssl", argv.data());
        _exit(127);
    }
    int status = 0;
    // The wait is repeated when a signal interrupts it, so an interrupted wait is not taken for
    // the child's exit.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Must(bool ok, const std::string& step)
{
    if (!ok)
        throw std::runtime_error("cannot make the lab's certificates (" + step + "); is openssl installed?");
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }
}  // namespace

CertificateFiles EnsureCertificates(const std::string& stateFolder)
{
    const std::string folder = stateFolder + "/tls";
    std::filesystem::create_directories(folder);
    // Replace sets the folder to owner read, write and search only, with nothing for group or
    // others, since it holds both private keys.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // The authority's certificate sits at the top of the state folder, where the
    // shipped endpoints file looks for it ("lab-state/ca.pem" beside the program).
    CertificateFiles files{stateFolder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    const std::string caKey = folder + "/ca.key";

    // A missing certificate or a missing key rebuilds the whole authority pair, because one cannot
    // be used without the other.
    if (!Exists(files.caCert) || !Exists(caKey))
    {
        Must(RunOpenssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", caKey + ".new"}),
             "authority key");
        Must(RunOpenssl({"req", "-x509", "-new", "-key", caKey + ".new", "-subj", "/O=Corvane Lab/CN=Corvane Lab CA",
                         "-days", "3650", "-sha256", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign", "-out", files.caCert + ".new"}),
             "authority certificate");
        std::filesystem::rename(caKey + ".new", caKey);
        std::filesystem::rename(files.caCert + ".new", files.caCert);
        // Removing the old server certificate makes the next check true, so the server certificate
        // is signed again by the new authority.
        std::filesystem::remove(files.serverCert);  // a new authority needs a new server certificate
    }
    if (!Exists(files.serverCert) || !Exists(files.serverKey))
    {
        // The extensions file is rewritten on every run that signs a server certificate; it limits
        // the certificate to server use for localhost and 127.0.0.1.
        const std::string extensions = folder + "/server.ext";
        {
            std::ofstream out(extensions, std::ios::trunc);
            out << "basicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        }
        Must(RunOpenssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                         files.serverKey + ".new"}),
             "server key");
        Must(RunOpenssl({"req", "-new", "-key", files.serverKey + ".new", "-subj", "/O=Corvane Lab/CN=localhost",
                         "-out", folder + "/server.csr"}),
             "server request");
        // The request is signed with the authority's key and certificate, valid for 825 days, with
        // the extensions from the file written above.
        Must(RunOpenssl({"x509", "-req", "-in", folder + "/server.csr", "-CA", files.caCert, "-CAkey", caKey,
                         "-CAcreateserial", "-days", "825", "-sha256", "-extfile", extensions, "-out",
                         files.serverCert + ".new"}),
             "server certificate");
        std::filesystem::rename(files.serverKey + ".new", files.serverKey);
        std::filesystem::rename(files.serverCert + ".new", files.serverCert);
    }
    return files;
}
}  // namespace Lab
