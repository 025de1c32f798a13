// The fake firmware's console and time: text output, keys, timer events
// and a stall, over a fake clock in 100 ns units.

#include "support/fake_internal.h"

namespace {

// Stands for an event with nothing pending. As the largest value it loses every comparison in
// fake_wait_for_event.
constexpr uint64_t never = ~0ull;

// It has no entry in the events map, so SetTimer and CloseEvent treat it as an event that is not
// open.
uint8_t wait_for_key_event;   // ConIn's WaitForKey: its address is the event

efi_status fake_create_event(uint32_t type, efi_uintn, efi_event_notify, void *, efi_event *event)
{
    FAKE_ENTER("CreateEvent");
    if (!event)
        return EFI_INVALID_PARAMETER;
    // The byte's value is never used; its heap address serves as a unique event handle. CloseEvent
    // frees it, or fake_firmware_stop if it is still open by then.
    efi_event e = new uint8_t;
    fake_current().events[e] = {type, false, 0};
    *event = e;
    return EFI_SUCCESS;
}

efi_status fake_set_timer(efi_event event, efi_timer_delay type, uint64_t trigger_time)
{
    FAKE_ENTER("SetTimer");
    auto it = fake_current().events.find(event);
    if (it == fake_current().events.end() || !(it->second.type & EVT_TIMER)) {
        fake_fault("SetTimer on an event that is not an open timer");
        return EFI_INVALID_PARAMETER;
    }
    it->second.armed = type != TimerCancel;
    // The trigger time is relative, in 100 ns units: with now at 50, a trigger of 200 gives a
    // deadline of 250.
    it->second.deadline = fake_current().now + trigger_time;
    return EFI_SUCCESS;
}

// Waits in fake time: the earliest of the events becomes signalled (a key
// press for WaitForKey, the deadline of an armed timer); ties go to the
// lower index.
efi_status fake_wait_for_event(efi_uintn number, efi_event *events, efi_uintn *index)
{
    FAKE_ENTER("WaitForEvent");
    fake_firmware &fw = fake_current();
    if (number == 0 || !events || !index)
        return EFI_INVALID_PARAMETER;
    // With now at 100, a timer due at 200 and a key at 300, the timer wins and the clock jumps to
    // 200. Times already past count as now, so the clock never runs backwards.
    uint64_t best = never;
    efi_uintn which = 0;
    for (efi_uintn i = 0; i < number; i++) {
        uint64_t t = never;
        if (events[i] == &wait_for_key_event) {
            if (!fw.keys.empty())
                t = fw.keys.front().at > fw.now ? fw.keys.front().at : fw.now;
        } else {
            auto it = fw.events.find(events[i]);
            if (it == fw.events.end()) {
                fake_fault("WaitForEvent on an event that is not open");
                return EFI_INVALID_PARAMETER;
            }
            if (it->second.armed)
                t = it->second.deadline > fw.now ? it->second.deadline : fw.now;
        }
        if (t < best) {
            best = t;
            which = i;
        }
    }
    // No key is queued and no timer is armed, so real firmware would hang here; the fake records a
    // fault and returns instead.
    if (best == never) {
        fake_fault("WaitForEvent would wait forever");
        return EFI_UNSUPPORTED;
    }
    fw.now = best;
    // The wait consumes a timer's signal, so it must be set again to fire again. WaitForKey is not
    // in the map, and its key stays queued until ReadKeyStroke takes it.
    auto it = fw.events.find(events[which]);
    if (it != fw.events.end())
        it->second.armed = false;
    *index = which;
    return EFI_SUCCESS;
}

efi_status fake_close_event(efi_event event)
{
    FAKE_ENTER("CloseEvent");
    auto it = fake_current().events.find(event);
    if (it == fake_current().events.end()) {
        fake_fault("CloseEvent of an event that is not open");
        return EFI_INVALID_PARAMETER;
    }
    delete static_cast<uint8_t *>(it->first);
    fake_current().events.erase(it);
    return EFI_SUCCESS;
}

efi_status fake_stall(efi_uintn microseconds)
{
    FAKE_ENTER("Stall");
    // One microsecond is ten clock units, so a stall of 5 adds 50. Widening before the
    // multiplication keeps a large count from wrapping in a 32-bit efi_uintn.
    fake_current().now += (uint64_t)microseconds * 10;
    return EFI_SUCCESS;
}

efi_status fake_read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, EFI_INPUT_KEY *key)
{
    FAKE_ENTER("ReadKeyStroke");
    fake_firmware &fw = fake_current();
    if (self != &fw.con_in || !key)
        return EFI_INVALID_PARAMETER;
    // A key scripted for a later time is not there yet; a wait or a stall has to move the clock up
    // to it first.
    if (fw.keys.empty() || fw.keys.front().at > fw.now)
        return EFI_NOT_READY;
    *key = fw.keys.front().key;
    fw.keys.pop_front();
    return EFI_SUCCESS;
}

efi_status fake_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const efi_char16 *string)
{
    FAKE_ENTER("OutputString");
    fake_firmware &fw = fake_current();
    if (self != &fw.con_out || !string)
        return EFI_INVALID_PARAMETER;
    std::u16string text;
    while (*string)
        text.push_back((char16_t)*string++);
    fw.console += text;
    // console joins all the text, while output_calls keeps the pieces apart, so a test can also
    // see how the output was split into calls.
    fw.output_calls.push_back(text);
    return EFI_SUCCESS;
}

}  // namespace

void fake_wire_console(fake_firmware &fw)
{
    fw.bs.CreateEvent = fake_create_event;
    fw.bs.SetTimer = fake_set_timer;
    fw.bs.WaitForEvent = fake_wait_for_event;
    fw.bs.CloseEvent = fake_close_event;
    fw.bs.Stall = fake_stall;
    fw.con_out.OutputString = fake_output_string;
    fw.con_in.ReadKeyStroke = fake_read_key_stroke;
    fw.con_in.WaitForKey = &wait_for_key_event;
}
