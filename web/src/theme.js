// The Aura theme with the design tokens of the components this app uses, and no others:
// the full preset carries every component of the library into the first load.
import base from '@primeuix/themes/aura/base'
import badge from '@primeuix/themes/aura/badge'
import button from '@primeuix/themes/aura/button'
import card from '@primeuix/themes/aura/card'
import checkbox from '@primeuix/themes/aura/checkbox'
import confirmdialog from '@primeuix/themes/aura/confirmdialog'
import datatable from '@primeuix/themes/aura/datatable'
import dialog from '@primeuix/themes/aura/dialog'
import drawer from '@primeuix/themes/aura/drawer'
import inputtext from '@primeuix/themes/aura/inputtext'
import message from '@primeuix/themes/aura/message'
import paginator from '@primeuix/themes/aura/paginator'
import password from '@primeuix/themes/aura/password'
import progressspinner from '@primeuix/themes/aura/progressspinner'
import radiobutton from '@primeuix/themes/aura/radiobutton'
import select from '@primeuix/themes/aura/select'
import tooltip from '@primeuix/themes/aura/tooltip'
import virtualscroller from '@primeuix/themes/aura/virtualscroller'

export const preset = {
  ...base,
  components: {
    badge,
    button,
    card,
    checkbox,
    confirmdialog,
    datatable,
    dialog,
    drawer,
    inputtext,
    message,
    paginator,
    password,
    progressspinner,
    radiobutton,
    select,
    tooltip,
    virtualscroller,
  },
}
