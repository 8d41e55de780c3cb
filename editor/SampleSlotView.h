#pragma once

#include "editor/LabeledKnob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The card of one sample slot: slot number, "On" switch, "Clear" link, a waveform box with
// the sample's peak overview, loop region and play position, the Chord / Loop toggles with
// the loop-division box, and six knobs. Files arrive by drag and drop or through a chooser
// opened by clicking into the waveform box; the loop region is dragged by its handles or
// moved as a whole.
//
// The card holds no audio state: it shows what its owner gives it and reports what the user
// did through onFilesDropped, onClear and onLoopChanged. The owner binds the public controls
// to the slot's parameters.
class SampleSlotView : public juce::Component,
                       public juce::FileDragAndDropTarget,
                       public juce::SettableTooltipClient
{
public:
    // The loop gesture in progress.
    enum class LoopDragMode : int
    {
        none = 0,
        startHandle = 1,
        endHandle = 2,
        moveRegion = 3
    };

    // Phases reported through onLoopChanged.
    static constexpr int loopDragBegins = 0;
    static constexpr int loopDragMoves = 1;
    static constexpr int loopDragEnds = 2;

    // How far (in pixels) a handle can be grabbed from.
    static constexpr float handleReach = 7.0f;

    // The smallest loop length, as a fraction of the sample.
    static constexpr float minLoopLength = 0.01f;

    explicit SampleSlotView (int slotIndex);
    ~SampleSlotView() override;

    //==============================================================================
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    //==============================================================================
    // What the card shows. The overview holds peaks 0 ... 1; setSample clears the error text.
    void setSample (std::vector<float> overview, juce::String fileName);
    // Removes the sample shown; an error text stays.
    void clearSample();
    void setErrorText (const juce::String& text);
    // A switched-off slot shows every child but the "On" button faded.
    void setDimmed (bool shouldBeDimmed);
    // Play position (negative: none) and loop region, 0 ... 1. Ignored during a loop drag;
    // repaints the waveform box only when a value moved by more than 0.0005.
    void setLoopDisplay (float playPosition, float start, float end);

    // Position 0 ... 1 in the sample of a card x coordinate.
    float positionAtX (int x) const;
    // The loop gesture a press at card x would start.
    LoopDragMode hitTestLoop (float x) const;

    // The pointer handlers, by position in the card; the mouse overrides forward here.
    void pointerMoved (juce::Point<int> position);
    void pointerPressed (juce::Point<int> position);
    void pointerDragged (juce::Point<int> position);
    void pointerReleased (juce::Point<int> position);

    //==============================================================================
    int getSlotIndex() const noexcept { return slotIndex; }
    LoopDragMode getDragMode() const noexcept { return dragMode; }
    bool isDraggingLoop() const noexcept { return dragMode != LoopDragMode::none; }
    float getLoopStart() const noexcept { return loopStart; }
    float getLoopEnd() const noexcept { return loopEnd; }
    float getShownPlayPosition() const noexcept { return shownPlayPosition; }
    const std::vector<float>& getOverview() const noexcept { return overview; }
    const juce::Path& getWaveformPath() const noexcept { return waveformPath; }
    const juce::String& getFileName() const noexcept { return fileName; }
    const juce::String& getErrorText() const noexcept { return errorText; }
    juce::Rectangle<int> getWaveArea() const noexcept { return waveArea; }
    juce::Rectangle<float> getInnerWaveArea() const noexcept;
    bool isDimmed() const noexcept { return dimmed; }
    bool hasDropHighlight() const noexcept { return dropHighlight; }
    bool hasOpenChooser() const noexcept { return activeChooser != nullptr; }

    //==============================================================================
    std::function<void (int slot, const juce::Array<juce::File>& files)> onFilesDropped;
    std::function<void (int slot)> onClear;
    std::function<void (int slot, float start, float end, int phase, bool resized)> onLoopChanged;

    LabeledKnob levelKnob { "Level" }, rootKnob { "Root" }, attackKnob { "Attack" },
                decayKnob { "Decay" }, sustainKnob { "Sustain" }, releaseKnob { "Release" };
    juce::ToggleButton chordToggle { "Chord" };
    juce::ToggleButton loopToggle { "Loop" };
    juce::TextButton enableButton { "On" };
    juce::ComboBox loopDivBox;
    juce::TextButton clearButton { "Clear" };

private:
    void rebuildWaveformPath();
    void notifyLoopChanged (int phase, bool resized);
    void drawLoopHandle (juce::Graphics& g, float position) const;
    float xOfPosition (float position) const;
    std::unique_ptr<juce::FileChooser> makeSampleChooser() const;
    void openSampleChooser();

    int slotIndex;
    std::vector<float> overview;
    juce::Path waveformPath;
    juce::String fileName;
    juce::String errorText;
    float shownPlayPosition = -1.0f;
    float loopStart = 0.0f;
    float loopEnd = 1.0f;
    juce::Rectangle<int> waveArea;
    LoopDragMode dragMode = LoopDragMode::none;
    float moveLength = 1.0f;
    float grabOffset = 0.0f;
    bool dropHighlight = false;
    bool movedDuringDrag = false;
    bool dimmed = false;
    std::unique_ptr<juce::FileChooser> activeChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleSlotView)
};
