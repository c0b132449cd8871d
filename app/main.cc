// Entry point of the application logic (filled in below).
namespace tavirel {}
