#pragma once

#include "editor/CorvaneLookAndFeel.h"
#include "editor/FxModule.h"
#include "editor/LabeledCombo.h"
#include "editor/LabeledKnob.h"
#include "editor/LevelMeter.h"
#include "editor/ModeSwitch.h"
#include "editor/Panel.h"
#include "editor/PitchDisplay.h"
#include "editor/SampleSlotView.h"
#include "processor/CorvaneAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

// The plug-in's window. Every control lives in one inner component of the fixed design size
// 1200 x 940; resizing the window only changes the scale of that component, so the whole
// interface grows and shrinks as one picture. The window keeps its last scale in the
// processor, which saves it with the state.
class CorvaneEditor : public juce::AudioProcessorEditor,
                      public juce::Timer
{
public:
    static constexpr int designWidth = 1200;
    static constexpr int designHeight = 940;
    static constexpr double minScale = 0.75;
    static constexpr double maxScale = 2.0;
    static constexpr int timerIntervalMs = 33;

    // A stored scale is trusted only from an editor that wrote this version or a later one.
    static constexpr int scaleVersion = 3;

    // The content: holds every control at the design size; paints the background and header.
    class Content : public juce::Component
    {
    public:
        explicit Content (CorvaneEditor& owner);
        ~Content() override;

        void paint (juce::Graphics& g) override;
        void resized() override;

        CorvaneEditor& editor;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
    };

    explicit CorvaneEditor (CorvaneAudioProcessor& processorToEdit);
    ~CorvaneEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Gives every control its rectangle inside the content.
    void layoutContent();

    // Paints the content's background and the header strip with the MIDI OUT chip.
    void paintHeader (juce::Graphics& g);

    // Bringing the controls in line with the processor and with each other.
    void refreshSlotView (int slot);
    void loadFilesIntoSlots (int firstSlot, const juce::Array<juce::File>& files);
    void setSlotLoopRegion (int slot, float start, float end, int phase, bool resized);
    void applyModeToUi();
    void updateKeyEnablement();
    void refreshSyncedTimeTexts();
    void updateKnobText (LabeledKnob& knob, juce::String& lastText);
    void refreshAll();

    // The text of a time knob that can follow the host tempo: the division name when synced,
    // else whole milliseconds.
    static juce::String formatSyncedTime (double ms, bool synced);

    // The Save and Load buttons' actions. Both return at once; what the user chooses in the
    // dialog or menu arrives later and is ignored once the editor is gone.
    void savePreset();
    void showPresetMenu();

    // The preset menu's completion: result is the chosen item ID (0 when dismissed) and
    // userFiles the list the menu showed.
    void handlePresetMenuResult (int result, const juce::Array<juce::File>& userFiles);

    //==============================================================================
    CorvaneAudioProcessor& processor;
    CorvaneLookAndFeel lookAndFeel;
    Content content;
    juce::TooltipWindow tooltipWindow;
    ModeSwitch modeSwitch;
    juce::ComboBox modeBox;
    juce::TextButton saveButton { "Save" };
    juce::TextButton loadButton { "Load" };
    std::unique_ptr<juce::FileChooser> activeChooser;
    juce::Rectangle<int> midiChipBounds;
    juce::String midiNoteText;

    Panel pitchPanel { "Pitch" }, monitorPanel { "Monitor" }, samplesPanel { "Samples" },
          effectsPanel { "Effects" }, halfTimePanel { "Half Time" }, outputPanel { "Output" };

    LabeledCombo keyCombo { "Key" }, scaleCombo { "Scale" }, engineCombo { "Engine" };
    LabeledKnob retuneKnob { "Retune" }, humanizeKnob { "Humanize" }, slideKnob { "Slide" },
                blendKnob { "Blend" }, octaveKnob { "Octave" }, fineKnob { "Fine" }, gateKnob { "Gate" };

    PitchDisplay pitchDisplay;
    juce::OwnedArray<SampleSlotView> slotViews;

    FxModule driveModule { "Drive", 2 }, filterModule { "Filter", 2 }, eqModule { "EQ", 3 },
             delayModule { "Delay", 3 }, reverbModule { "Reverb", 3 };
    LabeledKnob* delayTimeKnob = nullptr;

    juce::ToggleButton htEnabledToggle;
    juce::ToggleButton htSyncToggle { "BPM" };
    std::array<juce::TextButton, numSampleSlots> htSlotToggles;
    LabeledCombo htSpeedCombo { "Speed" }, htModeCombo { "Mode" };
    LabeledKnob htLoopKnob { "Loop" }, htMixKnob { "Mix" }, gainKnob { "Gain" };

    LevelMeter levelMeter;

    std::array<int, numSampleSlots> seenSlotVersion {};
    bool loopGestureActive = false;
    int loopGestureSlot = -1;   // the slot whose loop gestures are open
    juce::String lastDelayTimeText, lastHtLoopText;

    // Declared last, so they are destroyed first, while their controls still exist.
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboAttachments;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;

private:
    void setUpControls();
    void showKnobTexts();
    void connectModeAndScale();
    void attachSlider (LabeledKnob& knob, const juce::String& parameterID);
    void attachCombo (juce::ComboBox& box, const juce::String& parameterID);
    void attachButton (juce::Button& button, const juce::String& parameterID);
    void endLoopGesture();

    // Opens the save chooser at initialFile, replacing any chooser still open.
    void openSaveChooser (const juce::File& initialFile);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneEditor)
};

// A desktop's size in physical pixels and its display scale.
struct DesktopSize
{
    int width = 1920;
    int height = 1080;
    double displayScale = 1.0;
};

// The desktop the editor opens on: 1920 x 1080 when no display can be asked, display scale 1
// when there is no main display.
DesktopSize currentDesktop();

// The scale that fits the design size into a desktop of this many physical pixels at this
// display scale, with margins of 32 pixels across and 100 down, within 0.75 ... 2.
double fitUiScale (int desktopWidth, int desktopHeight, double displayScale);
double fitUiScale (const DesktopSize& desktop);

// The largest scale at which the whole editor fits the desktop, without margins, within
// 0.75 ... 2.
double largestUiScale (const DesktopSize& desktop);

// The scale an editor opens at: a trusted stored scale (version 3 or later, at least 0.75)
// limited to what the desktop shows whole, otherwise the fit to the desktop. In the
// standalone program's own window, whose title bar (and notice bar while the input is muted)
// come on top of the editor, the limit is the fit to the desktop with its margins.
double openingUiScale (double storedScale, int storedVersion, const DesktopSize& desktop, bool inOwnWindow = false);

// The scale a fresh editor opens at: the fit to the current desktop.
double defaultUiScale();

// The editor size at a scale, each side rounded to the nearest pixel.
juce::Rectangle<int> editorSizeForScale (double scale);

// One pill-shaped status chip: a dot, the label on the left and the note text on the right.
void drawMidiChip (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& label,
                   const juce::String& noteText, juce::Colour dotColour, bool active);
