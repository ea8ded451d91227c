#pragma once
// Routes of the lab's web servers: the authentication web API (HTTPS), the
// ranking service, the content server (lists, announcements, pictures) and the
// sign-in site (HTTPS).
namespace Lab
{
class HttpSite;
struct LabContext;

void AddWebApiRoutes(HttpSite& site, LabContext& context);
void AddRankingRoutes(HttpSite& site, LabContext& context);
void AddContentRoutes(HttpSite& site, LabContext& context);
void AddSigninRoutes(HttpSite& site, LabContext& context);
}  // namespace Lab
