res = ui.GetString('Hdr')
