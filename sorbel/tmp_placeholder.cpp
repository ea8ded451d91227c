// Temporary: keeps libsorbel buildable until its first real source lands; delete then.
namespace Sorbel { int placeholder_; }
