// The shared socket logic, compiled once for the plain client.
#include "brannic/tcpclient/TcpSocket.h"

namespace ORLUTIL
{
namespace Net
{
template class CFramedSocket<TcpSocketPolicy>;
}
}  // namespace ORLUTIL
