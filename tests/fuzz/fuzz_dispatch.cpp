// Fuzz target: the packet layer's receive path with the server dispatcher. The
// input is what a peer sends to a server endpoint (a Kaltrion, as the simulated
// unit is one); the endpoint reads and serves packets until the bytes run out.
//
// Input: one options byte, then the peer's bytes.
//   bits 0-1: maximum packet size 512, 2048, 64 or 600
//   bit 2:    the transport delivers whole packets (packet mode)
//   bit 3:    reads are cut to 7 bytes each (short reads)
//   bit 4:    validate() refuses every request
// Checks: everything the endpoint writes is a sequence of whole, well-formed
// replies, one per request it served, never longer than the reply buffer.
#include "KaltrionB.h"
#include "FuzzComms.h"
#include <stdint.h>
#include <stddef.h>

using namespace KaltrionApi;

namespace {

// Handlers that use their inputs, so that every byte the dispatcher hands over
// is read (ASan sees a string or record taken past its end) and error texts of
// any length travel back.
class Server : public Kaltrion {
public:
			Server(BUInt size, Bool refuse) : Kaltrion(false, size), orefuse(refuse){}

	BError	validate() override {
			return orefuse ? BError(ErrorAccessDenied, "Server: refused by validate") : BError();
		}
	BError	loginServe(const BString& userid, const BString& password) override {
			return BError(ErrorAccessDenied, userid + "/" + password);
		}
	BError	changePasswordServe(const BString& userid, const BString& oldPassword, const BString& newPassword) override {
			return BError(ErrorParam, userid + oldPassword + newPassword);
		}
	BError	getChannelConfigServe(const BUInt32& channelNumber, ChannelConfig& channelConfig) override {
			channelConfig.number = BUInt8(channelNumber);
			return (channelNumber & 1) ? BError(ErrorParam, BString("no channel ") + channelNumber) : BError();
		}
	BError	fileOpenServe(const BString& name, const BString& mode, BUInt32& handle) override {
			handle = name.len() + mode.len();
			return BError();
		}
	BError	fileReadServe(const BUInt32&, const BUInt32& pos, const BUInt32& len, FileData& data) override {
			BUInt	n = (len < sizeof(data.data)) ? len : sizeof(data.data);

			memset(data.data, int(pos & 0xFF), n);
			data.length = n;
			return BError();
		}
	BError	fileWriteServe(const BUInt32&, const BUInt32&, const FileData& data) override {
			BUInt	sum = 0;

			for(BUInt i = 0; (i < data.length) && (i < sizeof(data.data)); i++)
				sum += data.data[i];
			return sum ? BError() : BError(ErrorData, "empty");
		}
	void	sendMessageServe(const BUInt32& source, const BString& message) override {
			omessages += message.len() + source;
		}
	void	sendDataServe(const DataBlock& dataBlock) override {
			osamples += dataBlock.numSamples;
		}

	BUInt	omessages = 0;
	BUInt	osamples = 0;
private:
	Bool	orefuse;
};


// What the endpoint wrote: whole replies only, each with a valid head.
void checkReplies(const std::vector<uint8_t>& out){
	size_t	pos = 0;

	while(pos < out.size()){
		VrexMc1PacketHead	h;

		FUZZ_CHECK(out.size() - pos >= sizeof(h));
		memcpy(&h, out.data() + pos, sizeof(h));
		FUZZ_CHECK(h.magic == VrexMc1Magic);
		FUZZ_CHECK(h.cmd & VrexMc1TypeReply);
		FUZZ_CHECK(h.length >= sizeof(h) + sizeof(VrexMc1Error));
		FUZZ_CHECK(h.length <= KaltrionReplySizeMax);
		FUZZ_CHECK((h.error == 0) || (h.length == sizeof(h) + sizeof(VrexMc1Error)));
		FUZZ_CHECK(out.size() - pos >= h.length);

		VrexMc1Error	e;
		memcpy(&e, out.data() + pos + h.length - sizeof(e), sizeof(e));
		FUZZ_CHECK(memchr(e.string, 0, sizeof(e.string)) != 0);
		pos += h.length;
	}
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size){
	static const BUInt	sizes[] = { 512, 2048, 64, 600 };

	if(size < 1)
		return 0;

	BUInt8		options = data[0];
	FuzzComms	comms(data + 1, size - 1, (options & 8) ? 7 : 0, (options & 4) != 0);
	Server		server(sizes[options & 3], (options & 16) != 0);

	server.setComms(&comms);
	server.setAddress(2, 1);

	// Each call reads at least one byte or fails at the end of the data: the
	// loop is bounded by the input's length.
	for(size_t n = 0; comms.left() && (n <= size); n++){
		server.processRx();
	}
	FUZZ_CHECK(comms.left() == 0);
	checkReplies(comms.written());
	server.setComms(0);
	return 0;
}
