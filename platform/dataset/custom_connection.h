// The base of components that connect to something (a database): the
// Connected state with its Before/After events, and the list of client
// objects (datasets) that use the connection.
//
// Subclasses fill in DoConnect, DoDisconnect and GetConnected. Connecting:
// BeforeConnect, DoConnect, clients told (true), AfterConnect.
// Disconnecting: BeforeDisconnect, clients told (false), DoDisconnect,
// AfterDisconnect. Setting Connected to the state it has does nothing.
// While loading, Connected only remembers the value, and Loaded connects
// when True was set. A subclass's destructor must disconnect itself: the
// base cannot call the subclass's DoDisconnect once that part is gone.
#pragma once

#include <functional>
#include <vector>

#include "platform/dataset/component.h"

namespace brask::data {

class TDataSet;

using TNotifyEvent = std::function<void(TObject* sender)>;
using TConnectChangeEvent = std::function<void(TObject* sender, bool connecting)>;

class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* owner) : TComponent(owner) {}
  ~TCustomConnection() override;
  std::string ClassName() const override { return "TCustomConnection"; }

  bool Connected() { return GetConnected(); }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // Clients in the order they registered. REQUIRES: a client unregisters
  // before it is destroyed.
  void RegisterClient(TObject* client, TConnectChangeEvent event = {});
  void UnRegisterClient(TObject* client);
  int ClientCount() const { return static_cast<int>(clients_.size()); }
  TObject* Clients(int index) const;
  // The clients that are datasets, in order.
  int DataSetCount() const;
  TDataSet* DataSets(int index) const;

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnected() { return false; }
  void Loaded() override;
  void SendConnectEvent(bool connecting);
  bool StreamedConnected() const { return streamed_connected_; }

 private:
  struct Client {
    TObject* object;
    TConnectChangeEvent event;
  };
  std::vector<Client> clients_;
  bool streamed_connected_ = false;
};

}  // namespace brask::data
