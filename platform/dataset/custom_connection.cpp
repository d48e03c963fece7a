/*
 * Carries a change of the Connected state through the hooks and keeps the clients that are told
 * about it. The state itself is not stored here: SetConnected asks GetConnected, and when the
 * answer differs from the wanted value it runs the events around DoConnect or DoDisconnect. A
 * throw from a step ends the sequence there, so the later steps and events are skipped. Client
 * objects are held as plain pointers and are not owned.
 */
#include "platform/dataset/custom_connection.h"

#include <algorithm>

#include "platform/dataset/data_set.h"
#include "platform/dataset/database_error.h"

namespace brask::data {

TCustomConnection::~TCustomConnection() = default;

void TCustomConnection::SetConnected(bool value) {
  if (IsLoading()) {
    streamed_connected_ = value;
    return;
  }
  if (value == GetConnected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    // Clients hear of the closing before DoDisconnect runs, so they can still finish work that
    // needs the connection.
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (streamed_connected_) {
    // Cleared first, so that a connect that throws is not tried again by another Loaded call.
    streamed_connected_ = false;
    SetConnected(true);
  }
}

void TCustomConnection::RegisterClient(TObject* client, TConnectChangeEvent event) {
  for (Client& c : clients_) {
    if (c.object == client) {
      // Registering the same object twice keeps one entry in its old place and replaces the
      // handler.
      c.event = std::move(event);
      return;
    }
  }
  clients_.push_back({client, std::move(event)});
}

void TCustomConnection::UnRegisterClient(TObject* client) {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [client](const Client& c) { return c.object == client; }),
                 clients_.end());
}

TObject* TCustomConnection::Clients(int index) const {
  if (index < 0 || index >= ClientCount()) {
    throw EListError(FormatMessage(MessageText(Msg::ListIndexError), {std::to_string(index)}));
  }
  return clients_[static_cast<size_t>(index)].object;
}

int TCustomConnection::DataSetCount() const {
  int n = 0;
  for (const Client& c : clients_) n += dynamic_cast<TDataSet*>(c.object) != nullptr ? 1 : 0;
  return n;
}

TDataSet* TCustomConnection::DataSets(int index) const {
  int n = 0;
  for (const Client& c : clients_) {
    auto* ds = dynamic_cast<TDataSet*>(c.object);
    if (ds == nullptr) continue;
    if (n++ == index) return ds;
  }
  throw EListError(FormatMessage(MessageText(Msg::ListIndexError), {std::to_string(index)}));
}

void TCustomConnection::SendConnectEvent(bool connecting) {
  const std::vector<Client> snapshot = clients_;  // a handler may unregister
  for (const Client& c : snapshot) {
    if (c.event) c.event(this, connecting);
  }
}

}  // namespace brask::data
