#pragma once

#include <string>

#include "suite/json_store.h"

// The integrations store: every outside-service setting of the suite (payment, SMS, e-mail
// and WhatsApp providers, printer, modem, team sync, desktop notifications). The file keeps
// secrets as entered, so backups restore them; answers only ever show them masked.
namespace zendra::suite {

// "https://" + host + "/smsapi/v2/sendtext".
std::string DefaultMspaceEndpoint(const std::string& mspace_host);

// The store of a fresh installation, members in their fixed order.
TJson FreshIntegrations(const std::string& mspace_endpoint);

// Applies a settings-screen request to `store`: only members the request names change; texts
// are trimmed and put in canonical case; a blank secret keeps the stored one unless its clear
// flag is set; provider configs are replaced whole, except that a secret sent back in its
// masked form keeps the stored value.
void ApplyIntegrationSettings(TJson& store, const TJson& request,
                              const std::string& mspace_endpoint);

// The copy that leaves the program: the three secrets only as "configured" flags and masks,
// the sync pass key only as a flag, provider configs with their secret members masked.
TJson IntegrationsView(const TJson& store, const std::string& mspace_endpoint);

}  // namespace zendra::suite
